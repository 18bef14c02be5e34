/*
 * Turns a caller's path text into one with forward slashes and no leading slash.
 */
#include <algorithm>

#include "tarvel/workspaces/workspaces_internal.h"

namespace irvo::workspaces {

std::string workspace_relative_path(std::string_view path_text) {
    std::string relative(path_text);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::size_t first = relative.find_first_not_of('/');
    // Slashes alone, as in "//", leave an empty string.
    relative.erase(0, first == std::string::npos ? relative.size() : first);
    return relative;
}

}  // namespace irvo::workspaces
