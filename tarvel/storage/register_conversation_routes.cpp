/*
 * Maps the endpoints under /api/conversations onto their handlers. Each lambda takes the declared
 * path, query or body parameters from the request, has a body read into the handler's input, and
 * passes them on. The attachment saver is captured by copy in the two routes that use it, posting
 * a message and deleting a conversation, because those lambdas run after this call has returned.
 */
#include <optional>

#include "tarvel/storage/storage.h"
#include "common/http/http.h"

namespace irvo::storage {

void register_conversation_routes(Application& app, AttachmentSaver save_attachments) {
    const Param cid = path_param("cid", ParamType::integer);

    app.add_route("GET", "/api/conversations", {query_param("project_id", ParamType::integer, nullptr)},
                  [](Request& request) -> Response {
                      // Left out, project_id is its null default and the handler gets nullopt;
                      // ?project_id=7 gives ProjectId{7}.
                      const Json& project_id = request.param("project_id");
                      return get_conversations(project_id.is_null()
                                                   ? std::nullopt
                                                   : std::optional(ProjectId{project_id.get<std::int64_t>()}));
                  });
    app.add_route("POST", "/api/conversations", {json_body_param()}, [](Request& request) -> Response {
        return create_conversation_endpoint(read_new_conversation_request(request.body()));
    });
    app.add_route("GET", "/api/conversations/{cid}/messages", {cid},
                  [](Request& request) -> Response {
                      // The handler is told of HEAD, whose response carries no body.
                      return get_conversation_messages(request.int_param("cid"), request.method() == "HEAD");
                  });
    // Messages carry their attachments inline as data URLs.
    app.add_route("POST", "/api/conversations/{cid}/messages", {cid, json_body_param(kApplicationBodyLimit)},
                  [save_attachments](Request& request) -> Response {
                      return create_conversation_message(request.int_param("cid"),
                                                         read_new_message_request(request.body()), save_attachments);
                  });
    app.add_route("PATCH", "/api/conversations/{cid}", {cid, json_body_param()}, [](Request& request) -> Response {
        return update_conversation_title(request.int_param("cid"), read_conversation_title_request(request.body()));
    });
    // Takes the same body as the PATCH route, through the same reader, but has its own handler.
    app.add_route("POST", "/api/conversations/{cid}/title", {cid, json_body_param()}, [](Request& request) -> Response {
        return legacy_update_conversation_title(request.int_param("cid"),
                                                read_conversation_title_request(request.body()));
    });
    app.add_route(
        "DELETE", "/api/conversations/{cid}", {cid},
        [save_attachments](Request& request) -> Response {
            // The handler yields no content, so an empty Response goes with the 204 registered
            // below.
            delete_conversation_endpoint(request.int_param("cid"), save_attachments);
            return Response();
        },
        204);
}

}  // namespace irvo::storage
