#include <memory>
#include <utility>

#include "tarvel/chat/chat.h"
#include "tarvel/chat/chat_internal.h"
#include "common/http/http.h"

namespace irvo::chat {

void register_chat_routes(Application& app, ProjectSources sources) {
    auto shared = std::make_shared<const ProjectSources>(std::move(sources));
    app.add_websocket("/api/ws/frontend", [shared](WebSocketConnection& socket) { frontend_ws(socket, *shared); });
    // A turn carries its attachments inline, as the message route does.
    app.add_route("POST", "/api/chat/stream", {json_body_param(kApplicationBodyLimit)},
                  [shared](Request& request) -> Response {
                      // Refused at once when too many turns run; otherwise the turn keeps its place
                      // until its stream has ended.
                      ChatTurnGate::Place place = chat_turn_gate().enter();
                      // The turn takes the body's values over: a large attachment is held once.
                      ChatRequest body = read_chat_request(request.take_body());
                      Response response = chat_stream(request, std::move(body), *shared);
                      if (response.producer) {
                          response.producer = [producer = std::move(response.producer),
                                               place = std::move(place)](StreamWriter& out) { producer(out); };
                      }
                      return response;
                  });
}

}  // namespace irvo::chat
