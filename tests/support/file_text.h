#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "common/files/files.h"

namespace irvo::test {

// Writes `text` as the whole file, creating its folder first.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The whole file ("" when it cannot be read).
inline std::string read_file(const std::filesystem::path& path) {
    try {
        return read_file_bytes(path);
    } catch (const std::system_error&) {
        return "";
    }
}

}  // namespace irvo::test
