/*
 * Runs a plain HTTP request the same way, with the check from turn_client_gone. That check is an
 * empty function, so a client that leaves does not end the request.
 */
#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

HttpResponse turn_http_request(const TurnState& turn, std::string_view method, const std::string& url,
                               const std::string& body, std::string_view content_type, HttpOptions options) {
    return request_while_client_stays(turn_client_gone(turn), std::move(options), [&](const HttpOptions& watched) {
        return http_request(method, url, body, content_type, watched);
    });
}

}  // namespace irvo::turn
