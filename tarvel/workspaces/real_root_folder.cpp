#include <sys/stat.h>

#include <exception>

#include "tarvel/workspaces/workspaces_internal.h"

namespace irvo::workspaces {

std::optional<std::filesystem::path> real_root_folder(const std::string& root_path) {
    if (!root_path.starts_with('/')) return std::nullopt;
    try {
        std::filesystem::path real = resolve_path(root_path);
        struct stat info {};
        if (::stat(real.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
        return real;
    } catch (const std::exception&) {
        return std::nullopt;  // a link loop or a folder on the way that may not be searched
    }
}

}  // namespace irvo::workspaces
