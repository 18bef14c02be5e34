/*
 * Takes an HttpError's text from its status and detail, not from what(); the dynamic_cast also
 * matches classes derived from it.
 */
#include "common/failure/failure.h"
#include "common/http/http_error.h"
#include "common/json/json.h"

namespace irvo {

std::string error_text(const std::exception& failure) {
    if (const auto* http = dynamic_cast<const HttpError*>(&failure)) {
        return std::to_string(http->status()) + ": " + py_str(http->detail());
    }
    return failure.what();
}

}  // namespace irvo
