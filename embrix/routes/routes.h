#pragma once

// The document routes under "/api/docs".

#include "common/http/application.h"
#include "common/json/json.h"

namespace irvo::routes {

// POST /api/docs/test_create: runs the document tool with the body's `action`, `format`,
// `body_text` and `output_basename` (a validated DocCreateRequest) and answers its result.
// Throws HttpError 500 with the failure's text when the tool fails.
Json create_doc_from_body(const Json& body);

// POST /api/docs/from_chat_messages: writes the messages of a validated ChatToDocRequest as one
// document ("ROLE:\n<content>" parts between blank lines; base name "chat-summary" by default).
// Throws HttpError 400 "No messages provided." or "All messages are empty.", and 500 with the
// failure's text when the tool fails.
Json create_doc_from_chat(const Json& body);

// Loads the document generator (its folders) and registers both routes on `app`.
void register_docs_routes(Application& app);

}  // namespace irvo::routes
