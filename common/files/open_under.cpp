#include <fcntl.h>

#include "common/files/files_internal.h"

namespace irvo {

std::optional<OpenedUnder> open_under(const std::filesystem::path& root, std::string_view relative) {
    const std::optional<ConfinedPath> confined = files_internal::confine_request(root, relative);
    if (!confined) {
        return std::nullopt;
    }
    // The confined path holds no link, so each of its parts below the root opens as it is; one
    // that has become a link since fails the open.
    const UniqueFd base_folder(::open(confined->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::optional<UniqueFd> opened = open_beneath(base_folder, confined->relative.string());
    if (!opened) {
        return std::nullopt;
    }
    return OpenedUnder{std::move(*opened), confined->full()};
}

}  // namespace irvo
