// The source of the target that makes the benchmarks' precompiled header (CMakeLists.txt): the
// header is the product; this file only gives the target a compiler run with the benchmarks' flags.
