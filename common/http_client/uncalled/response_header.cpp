/*
 * Scans an answer's headers in order and copies out the match; an empty result means absent or
 * empty.
 */
#include "common/http_client/uncalled/uncalled.h"

#include "common/http/ascii.h"

namespace irvo {

std::string response_header(const HttpResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (ascii_iequals(key, name)) return value;
    }
    return {};
}

}  // namespace irvo
