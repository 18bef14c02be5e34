/*
 * Turns a caught exception into message text: an HttpError becomes its status, a colon and its
 * detail; others give what().
 */
#include "backend/workspaces/workspaces_internal.h"
#include "common/http/http_error.h"

namespace irvo::workspaces {

std::string failure_text(const std::exception& error) {
    if (const auto* http = dynamic_cast<const HttpError*>(&error)) {
        return std::to_string(http->status()) + ": " + value_text(http->detail());
    }
    return error.what();
}

}  // namespace irvo::workspaces
