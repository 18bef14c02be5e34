/*
 * Lists a folder's direct entries by name in a fixed order, since directory iteration itself
 * promises none; the Markdown listing filters that result.
 */
#include "tarvel/core/folder_entries.h"

#include <algorithm>

namespace irvo::core {

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Byte order of UTF-8 text is code-point order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> markdown_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names = folder_entries(folder);
    // Erasing keeps the sorted order. The name alone is tested, so a folder called "x.md" stays
    // in.
    std::erase_if(names, [](const std::string& name) { return !name.ends_with(".md"); });
    return names;
}

}  // namespace irvo::core
