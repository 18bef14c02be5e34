/*
 * Joins a requested relative path to a root, giving the full path or nothing when confine_request
 * refuses it.
 */
#include "common/files/files_internal.h"

namespace irvo {

std::optional<std::filesystem::path> resolve_under(const std::filesystem::path& root, std::string_view relative) {
    const std::optional<ConfinedPath> confined = files_internal::confine_request(root, relative);
    if (!confined) {
        return std::nullopt;
    }
    return confined->full();
}

}  // namespace irvo
