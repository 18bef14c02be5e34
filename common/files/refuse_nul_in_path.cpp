#include "common/files/files_internal.h"

namespace irvo::files_internal {

void refuse_nul_in_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        throw PathConfinementError(PathConfinementError::Kind::Escapes, "path must not contain NUL characters");
    }
}

}  // namespace irvo::files_internal
