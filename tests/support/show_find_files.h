#pragma once

#include <filesystem>
#include <string>

#include "tests/support/file_text.h"

namespace irvo::test {

// Writes the files of a small code workspace that the show and find commands are tried on:
// src/server.js ("a\nb\nc\n"), lib/my-app.js ("x\n"), main.c and tests/test_main.c (both match
// "main.c") and long.txt, 600 lines "line <n>". Answers long.txt's text.
inline std::string write_show_find_files(const std::filesystem::path& root) {
    write_file(root / "src" / "server.js", "a\nb\nc\n");
    write_file(root / "lib" / "my-app.js", "x\n");
    write_file(root / "main.c", "int main;\n");
    write_file(root / "tests" / "test_main.c", "t\n");
    std::string long_text;
    for (int i = 1; i <= 600; ++i) long_text += "line " + std::to_string(i) + "\n";
    write_file(root / "long.txt", long_text);
    return long_text;
}

}  // namespace irvo::test
