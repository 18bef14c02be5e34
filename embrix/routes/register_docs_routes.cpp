/*
 * Describes the request bodies of the two document routes and registers their handlers. The
 * handlers read fields with at() and rely on these models for their presence and type, so a field
 * renamed here must be renamed there as well.
 */
#include <memory>

#include "common/http/param.h"
#include "common/http/request.h"
#include "embrix/routes/routes.h"
#include "embrix/services/documents/documents.h"

namespace irvo::routes {
namespace {

// A fallback of nullopt means there is none, which differs from Json(nullptr), a fallback whose
// value is null.
Field field(const char* name, FieldType type, std::optional<Json> fallback = std::nullopt,
            std::vector<std::string> choices = {}) {
    Field made;
    made.name = name;
    made.type = type;
    made.fallback = std::move(fallback);
    made.choices = std::move(choices);
    return made;
}

Field format_field() {
    return field("format", FieldType::text, Json("pdf"), {"docx", "pdf", "both"});
}

Field output_basename_field() {
    Field made = field("output_basename", FieldType::text, Json(nullptr));
    // The fallback is null, so the field has to admit null; the handlers then choose what to do
    // without a name.
    made.nullable = true;
    return made;
}

BodyModel doc_create_request() {
    return BodyModel{"DocCreateRequest",
                     {field("action", FieldType::text, Json("create"), {"create"}), format_field(),
                      field("body_text", FieldType::text), output_basename_field()}};
}

BodyModel chat_to_doc_request() {
    // Describes one element of the "messages" list and is attached to that field through its items
    // pointer.
    auto chat_message = std::make_shared<BodyModel>(
        BodyModel{"ChatMessage",
                  {field("role", FieldType::text, std::nullopt, {"user", "assistant", "system"}),
                   field("content", FieldType::text)}});
    Field messages = field("messages", FieldType::list);
    messages.items = chat_message;
    return BodyModel{"ChatToDocRequest", {format_field(), output_basename_field(), messages}};
}

}  // namespace

// Calls document_folders() first, so a failure there stops the registration before either route is
// added.
void register_docs_routes(Application& app) {
    services::document_folders();  // the generator's folders exist before anything is served
    app.add_route("POST", "/api/docs/test_create", {model_body_param(doc_create_request())},
                  [](Request& request) -> Response { return create_doc_from_body(request.body()); });
    app.add_route("POST", "/api/docs/from_chat_messages", {model_body_param(chat_to_doc_request())},
                  [](Request& request) -> Response { return create_doc_from_chat(request.body()); });
}

}  // namespace irvo::routes
