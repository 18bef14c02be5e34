// The source of the target that makes the test programs' precompiled header (CMakeLists.txt): the
// header is the product; this file only gives the target a compiler run with the programs' flags.
