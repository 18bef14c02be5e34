/*
 * Builds the message from `what`, a space and the path, so callers pass the whole wording.
 */
#include <system_error>

#include "common/files/files_internal.h"

namespace irvo::files_internal {

void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

}  // namespace irvo::files_internal
