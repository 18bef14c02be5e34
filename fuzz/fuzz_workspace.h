#pragma once

// A small workspace for the fuzz targets of the patch appliers: a temporary folder (made once per
// process, removed at its end) that holds the same few files before every run.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace irvo::fuzz {

class FuzzWorkspace {
public:
    FuzzWorkspace() {
        std::string pattern = (std::filesystem::temp_directory_path() / "irvo-fuzz-ws.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root_ = pattern;
    }
    FuzzWorkspace(const FuzzWorkspace&) = delete;
    FuzzWorkspace& operator=(const FuzzWorkspace&) = delete;
    ~FuzzWorkspace() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    const std::filesystem::path& root() const { return root_; }

    // Empties the folder and writes the files back.
    void reset() const {
        for (const auto& entry : std::filesystem::directory_iterator(root_)) {
            std::filesystem::remove_all(entry.path());
        }
        std::filesystem::create_directories(root_ / "src");
        std::ofstream(root_ / "a.txt", std::ios::binary) << "one\ntwo\nthree\n";
        std::ofstream(root_ / "src" / "b.py", std::ios::binary) << "def f():\r\n    return 1\r\n";
        std::ofstream(root_ / "my file.c", std::ios::binary) << "int x;\n";
    }

private:
    std::filesystem::path root_;
};

}  // namespace irvo::fuzz
