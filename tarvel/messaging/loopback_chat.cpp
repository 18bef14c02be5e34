/*
 * Posts a bridge's chat turn to this process's own chat route over loopback and returns the raw
 * HTTP response. The port is worked out anew for each call.
 */
#include "tarvel/messaging/shared_internal.h"
#include "common/env/env.h"
#include "common/http/server.h"
#include "common/text/parse_int.h"

namespace irvo::messaging {

int loopback_chat_port() {
    if (const std::optional<int> port = served_port()) {
        return *port;
    }
    // Used only while no served port is known. A value such as "70000" or "abc" fails the check
    // and gives 8001.
    const std::optional<std::int64_t> configured = try_parse_int(env_value("IRVO_PORT").value_or("8001"));
    if (configured && *configured > 0 && *configured <= 65535) {
        return static_cast<int>(*configured);
    }
    return 8001;
}

HttpResponse post_loopback_chat(const LoopbackChat& call) {
    Json body = Json::object();
    body["message"] = call.message;
    body["conversation_id"] = call.conversation_id;
    body["mode"] = call.mode;
    HttpOptions options;
    options.connect_timeout = call.timeout;
    options.read_timeout = call.timeout;
    options.total_timeout = call.total_timeout;
    options.max_body_bytes = kLoopbackAnswerCapBytes;
    // Without this header the chat route would take the turn for a local one, with every
    // permission.
    options.headers = {{std::string(kTurnOriginHeader), turn_origin_header_value(call.origin)}};
    const std::string url = "http://127.0.0.1:" + std::to_string(loopback_chat_port()) + "/api/chat/stream";
    return http_post_json(url, dumps_ascii(body), options);
}

}  // namespace irvo::messaging
