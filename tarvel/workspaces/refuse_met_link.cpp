/*
 * Turns a system error for too many symbolic link levels into an HTTP 400; for any other exception
 * it simply returns, so the caller must still handle that one.
 */
#include <system_error>

#include "tarvel/workspaces/workspaces_internal.h"
#include "common/http/http_error.h"

namespace irvo::workspaces {

void refuse_met_link(const std::exception& error) {
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    if (system != nullptr && system->code() == std::errc::too_many_symbolic_link_levels) {
        throw HttpError(400, "path escapes workspace root");
    }
}

}  // namespace irvo::workspaces
