#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace irvo {

// The cross-origin policy of the application: the origins allowed to call it from a browser
// ("*" allows every origin), with credentials, every method and every request header.
struct CorsPolicy {
    std::vector<std::string> allowed_origins;
    bool allow_credentials = true;

    bool allows(std::string_view origin) const;
};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// Headers added to an answer for a request from an allowed origin.
HeaderPairs cors_answer_headers(const CorsPolicy& policy, std::string_view origin);

// Headers of the answer to an allowed preflight; `requested_headers` is the request's
// Access-Control-Request-Headers, echoed since every header is allowed.
HeaderPairs cors_preflight_headers(const CorsPolicy& policy, std::string_view origin,
                                   std::string_view requested_headers);

// True for methods that may change state (anything but GET, HEAD and OPTIONS).
bool is_state_changing(std::string_view method);

}  // namespace irvo
