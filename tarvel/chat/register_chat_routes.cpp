#include <memory>

#include "tarvel/chat/chat.h"
#include "common/http/http.h"

namespace irvo::chat {

void register_chat_routes(Application& app, ProjectSources sources) {
    auto shared = std::make_shared<const ProjectSources>(std::move(sources));
    app.add_websocket("/api/ws/frontend", [shared](WebSocketConnection& socket) { frontend_ws(socket, *shared); });
    // A turn carries its attachments inline, as the message route does.
    app.add_route("POST", "/api/chat/stream", {json_body_param(APPLICATION_BODY_LIMIT)},
                  [shared](Request& request) -> Response { return chat_stream(request, request.body(), *shared); });
}

}  // namespace irvo::chat
