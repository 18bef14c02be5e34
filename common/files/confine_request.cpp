#include <system_error>

#include "common/files/files_internal.h"

namespace irvo::files_internal {

std::optional<ConfinedPath> confine_request(const std::filesystem::path& root, std::string_view relative) {
    try {
        return confine_path(root, relative);
    } catch (const PathConfinementError&) {
        return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;  // no root folder, or a folder on the way that may not be searched
    }
}

}  // namespace irvo::files_internal
