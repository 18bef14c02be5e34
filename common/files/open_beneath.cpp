#include <fcntl.h>

#include "common/files/files_internal.h"

namespace irvo {

std::optional<UniqueFd> open_beneath(const UniqueFd& folder, std::string_view relative) {
    if (!folder || relative.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    UniqueFd current = files_internal::open_folder_at(folder.get(), ".", std::nullopt).folder;
    while (current) {
        while (relative.starts_with('/')) {
            relative.remove_prefix(1);
        }
        if (relative.empty()) {
            return current;
        }
        const std::size_t slash = relative.find('/');
        const std::string part(relative.substr(0, slash));
        relative.remove_prefix(slash == std::string_view::npos ? relative.size() : slash);
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            return std::nullopt;
        }
        if (relative.find_first_not_of('/') != std::string_view::npos) {
            current = files_internal::open_folder_at(current.get(), part.c_str(), std::nullopt).folder;
        } else {
            // The last part may be a file; O_NONBLOCK keeps a FIFO or device from holding the open.
            current = UniqueFd(::openat(current.get(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        }
    }
    return std::nullopt;
}

}  // namespace irvo
