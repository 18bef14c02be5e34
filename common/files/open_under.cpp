#include <fcntl.h>

#include <system_error>

#include "common/files/files.h"

namespace irvo {

std::optional<OpenedUnder> open_under(const std::filesystem::path& root, std::string_view relative) {
    const std::optional<std::filesystem::path> resolved = resolve_under(root, relative);
    if (!resolved) {
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path base = std::filesystem::canonical(root, error);
    if (error) {
        return std::nullopt;
    }
    // The resolved path holds no link, so each of its parts below the root opens as it is; one
    // that has become a link since fails the open.
    const UniqueFd base_folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::optional<UniqueFd> opened = open_beneath(base_folder, resolved->lexically_relative(base).string());
    if (!opened) {
        return std::nullopt;
    }
    return OpenedUnder{std::move(*opened), *resolved};
}

}  // namespace irvo
