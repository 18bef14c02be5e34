/*
 * Shortens the name from failure_kind, then picks the contents of the parentheses by dynamic_cast:
 * an HttpError gives its status and detail in place of what().
 */
#include "common/failure/failure.h"
#include "common/http/http_error.h"
#include "common/json/json.h"
#include "common/text/py_repr.h"

namespace irvo {

std::string debug_text(const std::exception& failure) {
    std::string kind = failure_kind(failure);
    // "irvo::HttpError" has its last "::" at 4, so 6 characters go and "HttpError" stays.
    if (const std::size_t last = kind.rfind("::"); last != std::string::npos) {
        kind.erase(0, last + 2);
    }
    if (const auto* http = dynamic_cast<const HttpError*>(&failure)) {
        return kind + "(status_code=" + std::to_string(http->status()) + ", detail=" + py_repr(http->detail()) + ")";
    }
    return kind + "(" + py_repr_text(failure.what()) + ")";
}

}  // namespace irvo
