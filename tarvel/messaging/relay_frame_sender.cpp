/*
 * Works out who sent a relay message, as a key that tells senders apart and a short label for the
 * log. The kind is part of the key, so the same id on two services gives two senders.
 */
#include "tarvel/messaging/email_approval_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "common/log.h"

namespace irvo::messaging {
namespace {

RelaySender sender(const std::string& kind, const std::string& id) {
    return RelaySender{kind + id, kind + log_preview(id)};
}

// A frame without the member still has a sender, "None", and so falls under the limit for one
// sender.
RelaySender member_sender(const Json& frame, const char* key, const char* kind) {
    const auto member = frame.find(key);
    return member == frame.end() ? sender(kind, "None") : sender(kind, py_str(*member));
}

}  // namespace

// Uses the same prefix and py_str as relay_frame_sender, so chat 42 gives the key "telegram chat
// 42" both ways and the incoming queue can match them.
RelaySender telegram_chat_sender(const Json& chat_id) {
    return sender("telegram chat ", py_str(chat_id));
}

RelaySender relay_frame_sender(const std::string& message) {
    const std::optional<Json> frame = try_parse_json(message);
    if (!frame || !frame->is_object()) {
        return {};
    }
    const Json type = frame->value("type", Json());
    if (type == "telegram_message") {
        return member_sender(*frame, "chat_id", "telegram chat ");
    }
    if (type == "slack_message") {
        return member_sender(*frame, "channel", "slack channel ");
    }
    if (type == "email_notification") {
        const Json from = frame->value("from", Json(""));
        const std::string line = from.is_string() ? from.get<std::string>() : py_str(from);
        return sender("mail from ", sender_address(line).value_or(line));
    }
    return {};
}

}  // namespace irvo::messaging
