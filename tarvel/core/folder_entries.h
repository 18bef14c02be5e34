#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace irvo::core {

// Names of the entries directly in `folder` (files, folders, links alike), sorted by code point.
// Throws std::filesystem::filesystem_error when the folder cannot be listed.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

// The entries whose name matches "*.md": case-sensitive, names beginning with a dot included.
std::vector<std::string> markdown_entries(const std::filesystem::path& folder);

}  // namespace irvo::core
