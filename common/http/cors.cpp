/*
 * Decides which origins may call the application from a browser and builds the headers that tell
 * the browser so. The header functions do not check the origin themselves, so allows() has to be
 * asked first.
 */
#include "common/http/cors.h"

#include <algorithm>

namespace irvo {

bool CorsPolicy::allows(std::string_view origin) const {
    // Origins compare exactly, scheme, port and letter case included; an empty list allows none.
    return std::any_of(allowed_origins.begin(), allowed_origins.end(),
                       [&](const std::string& allowed) { return allowed == "*" || allowed == origin; });
}

HeaderPairs cors_answer_headers(const CorsPolicy& policy, std::string_view origin) {
    // The origin is echoed even when "*" allowed it, because browsers refuse a literal "*" for
    // requests with credentials.
    HeaderPairs headers{{"Access-Control-Allow-Origin", std::string(origin)}};
    if (policy.allow_credentials) {
        headers.emplace_back("Access-Control-Allow-Credentials", "true");
    }
    // The answer differs by origin, so a cache must not reuse one origin's answer for another.
    headers.emplace_back("Vary", "Origin");
    return headers;
}

HeaderPairs cors_preflight_headers(const CorsPolicy& policy, std::string_view origin,
                                   std::string_view requested_headers) {
    HeaderPairs headers = cors_answer_headers(policy, origin);
    headers.emplace_back("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
    headers.emplace_back("Access-Control-Max-Age", "600");
    if (!requested_headers.empty()) {
        headers.emplace_back("Access-Control-Allow-Headers", std::string(requested_headers));
    }
    return headers;
}

bool is_state_changing(std::string_view method) {
    // An unknown method counts as changing state.
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

}  // namespace irvo
