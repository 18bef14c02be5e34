/*
 * Joins chat messages into one text and has the document tool write it as a new document.
 */
#include <exception>

#include "common/http/http_error.h"
#include "common/text/case_mapping.h"
#include "common/text/white_space.h"
#include "embrix/routes/routes.h"
#include "embrix/services/documents/documents.h"

namespace irvo::routes {

Json create_doc_from_chat(const Json& body) {
    const Json& messages = body.at("messages");
    if (messages.empty()) {
        throw HttpError(400, "No messages provided.");
    }
    std::string body_text;
    for (const Json& message : messages) {
        const std::string text = trim(message.at("content").get<std::string>());
        if (text.empty()) {
            continue;
        }
        // Separates parts only once something has been written, so skipped blank messages leave no
        // gap: "Hi", " " and "Bye" from a user give "USER:\nHi\n\nUSER:\nBye".
        if (!body_text.empty()) {
            body_text += "\n\n";
        }
        body_text += to_upper(message.at("role").get<std::string>()) + ":\n" + text;
    }
    body_text = trim(body_text);
    // Reached when there were messages but each was blank after trimming.
    if (body_text.empty()) {
        throw HttpError(400, "All messages are empty.");
    }
    services::DocumentToolArgs args;
    args.body_text = body_text;
    const Json& base_name = body.at("output_basename");
    // An empty name gets the default too, just as null does.
    args.output_basename = base_name.is_string() && !base_name.get<std::string>().empty() ? base_name.get<std::string>()
                                                                                          : std::string("chat-summary");
    try {
        return services::run_document_tool("create", body.at("format").get<std::string>(), args);
    } catch (const std::exception& failure) {
        throw HttpError(500, failure.what());
    }
}

}  // namespace irvo::routes
