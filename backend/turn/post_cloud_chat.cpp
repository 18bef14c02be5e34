/*
 * Posts a JSON body to the cloud with the turn's key and the chat timeout, giving up when the
 * client leaves. A cancelled call surfaces as ClientDisconnected; other client errors pass through
 * unchanged.
 */
#include "backend/memory/memory.h"
#include "backend/turn/turn_internal.h"

namespace irvo::turn {

HttpResponse post_cloud_chat(const TurnState& turn, const std::string& url, const Json& body) {
    HttpOptions options = memory::cloud_call_options(kCloudChatTimeout, turn.local_api_key);
    options.headers = {{"Accept", "application/json"}};
    if (const Request* request = turn.ctx.request) {
        // The callback holds a bare pointer, so the request must outlive the call. Without a
        // request no callback is set here.
        options.cancelled = [request] { return request->client_gone(); };
    }
    try {
        return http_post_json(url, dumps_ascii(body), options);
    } catch (const HttpClientError& failure) {
        if (failure.kind() == HttpClientError::Kind::Cancelled) {
            throw ClientDisconnected();
        }
        throw;
    }
}

}  // namespace irvo::turn
