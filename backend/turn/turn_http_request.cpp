/*
 * Sends an HTTP request on behalf of a turn and abandons it when the turn's client leaves.
 * Cancellation is reported as ClientDisconnected, so callers can tell it from a failed request.
 */
#include "backend/turn/turn_internal.h"

namespace irvo::turn {

HttpResponse turn_http_request(const TurnState& turn, std::string_view method, const std::string& url,
                               const std::string& body, std::string_view content_type, HttpOptions options) {
    if (const Request* request = turn.ctx.request) {
        // The options are this call's own copy, so the caller's are not changed. Any cancel
        // callback they carried is replaced.
        options.cancelled = [request] { return request->client_gone(); };
    }
    try {
        return http_request(method, url, body, content_type, options);
    } catch (const HttpClientError& failure) {
        if (failure.kind() == HttpClientError::Kind::Cancelled) {
            throw ClientDisconnected();
        }
        throw;
    }
}

}  // namespace irvo::turn
