/*
 * Checks a posted message and stores it in a conversation of the local user. The reader turns the
 * body into a request or throws 400; the endpoint hands that request to insert_owned_message and
 * answers with the new id and the attachments that came back.
 */
#include <utility>

#include "tarvel/storage/route_inputs.h"
#include "common/http/http_error.h"
#include "common/text/case_mapping.h"
#include "common/text/white_space.h"

namespace irvo::storage {

NewMessageRequest read_new_message_request(const Json& body) {
    // Normalised before the comparison, so " User " passes and is stored as "user".
    std::string role = to_lower(trim(body_text(body, "role")));
    if (role != "user" && role != "assistant") {
        throw HttpError(400, "role must be 'user' or 'assistant'");
    }
    std::string content = trim(body_text(body, "content"));
    // Attachments don't stand in for text: blank content is refused even when some are sent.
    if (content.empty()) {
        throw HttpError(400, "content is required");
    }
    return NewMessageRequest{std::move(role), std::move(content), message_attachments(body)};
}

Json create_conversation_message(std::int64_t cid, const NewMessageRequest& body,
                                 const AttachmentSaver& save_attachments) {
    const UserId user_id = ensure_local_user_id();
    const std::string& role = body.role;
    const std::string& content = body.content;
    const Json& attachments = body.attachments;
    std::optional<OwnedMessage> stored =
        insert_owned_message(user_id, ConversationId{cid}, role, content, attachments, save_attachments);
    if (!stored) {
        throw HttpError(404, "Conversation not found");
    }
    return Json{{"ok", true}, {"id", stored->id}, {"attachments", std::move(stored->attachments)}};
}

}  // namespace irvo::storage
