#include <exception>
#include <utility>

#include "tarvel/storage/route_inputs.h"
#include "common/http/http_error.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::storage {
namespace {

void warn_attachments_failed(const std::string& why) {
    log_line("WARN: failed to persist message attachments: " + why);
}

// Saves the attachments of a stored message and records them on its row. Never throws: a
// failure is printed, and the answer is what was saved (nothing when saving itself failed,
// in which case no file of this message is left behind).
Json save_and_record_attachments(ConversationId cid, MessageId message_id, const Json& attachments,
                                 const AttachmentSaver& save_attachments) {
    Json saved = Json::array();
    try {
        saved = save_attachments(cid, message_id, attachments);
        if (!saved.empty()) record_message_attachments(cid, message_id, saved);
    } catch (const std::exception& error) {
        warn_attachments_failed(decode_utf8_replace(error.what()));
    } catch (...) {
        warn_attachments_failed("unknown error");
    }
    return saved;
}

}  // namespace

NewMessageRequest read_new_message_request(const Json& body) {
    std::string role = to_lower(trim(body_text(body, "role")));
    if (role != "user" && role != "assistant") {
        throw HttpError(400, "role must be 'user' or 'assistant'");
    }
    std::string content = trim(body_text(body, "content"));
    if (content.empty()) {
        throw HttpError(400, "content is required");
    }
    static const Json kNoAttachments = Json::array();
    const auto given = body.find("attachments");
    const Json& attachments = given == body.end() || !json_truthy(*given) ? kNoAttachments : *given;
    if (!attachments.is_array()) {
        throw HttpError(400, "attachments must be a list");
    }
    return NewMessageRequest{std::move(role), std::move(content), attachments};
}

Json create_conversation_message(std::int64_t cid, const NewMessageRequest& body,
                                 const AttachmentSaver& save_attachments) {
    const UserId user_id = ensure_local_user_id();
    const std::string& role = body.role;
    const std::string& content = body.content;
    const Json& attachments = body.attachments;
    const std::optional<MessageId> stored = insert_owned_message(user_id, ConversationId{cid}, role, content);
    if (!stored) {
        throw HttpError(404, "Conversation not found");
    }
    const MessageId message_id = *stored;
    Json saved = save_and_record_attachments(ConversationId{cid}, message_id, attachments, save_attachments);
    return Json{{"ok", true}, {"id", message_id}, {"attachments", std::move(saved)}};
}

}  // namespace irvo::storage
