#pragma once

// Paths holding a NUL byte, as a hostile client or model sends them (JSON spells it "\u0000").
// A system call ends each at its NUL: "..\0/pwn.txt" would be "..", "src/b\0.py" would be
// "src/b". Every file road must refuse them before anything is looked up.

#include <string>
#include <vector>

namespace irvo::test {

inline const std::vector<std::string>& nul_paths() {
    using namespace std::string_literals;
    static const std::vector<std::string> paths = {
        "..\0/pwn.txt"s, "..\0/outside/secret.txt"s, "src/b\0.py"s,          "b.txt\0"s,
        "\0"s,           "..\0\\pwn.txt"s,           "src\0/../../pwn.txt"s, "sub/..\0/..\0/pwn.txt"s,
    };
    return paths;
}

}  // namespace irvo::test
