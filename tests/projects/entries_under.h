#pragma once

// The entries found under a folder, for tests that check what a call left on disk.

#include <filesystem>
#include <set>
#include <string>

namespace irvo::projects::test {

// Every entry under `root` (files, folders, links), as paths relative to it; none when `root`
// does not exist.
inline std::set<std::string> entries_under(const std::filesystem::path& root) {
    std::set<std::string> found;
    if (!std::filesystem::exists(root)) {
        return found;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        found.insert(std::filesystem::relative(entry.path(), root).string());
    }
    return found;
}

}  // namespace irvo::projects::test
