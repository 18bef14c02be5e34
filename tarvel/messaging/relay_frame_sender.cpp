#include "tarvel/messaging/messaging_internal.h"
#include "common/log.h"

namespace irvo::messaging {
namespace {

std::string label(const Json& frame, const char* key, const char* kind) {
    const auto member = frame.find(key);
    return std::string(kind) + (member == frame.end() ? std::string("None") : log_preview(py_str(*member)));
}

}  // namespace

std::string telegram_chat_label(const Json& chat_id) {
    return "telegram chat " + log_preview(py_str(chat_id));
}

std::string relay_frame_sender(const std::string& message) {
    const std::optional<Json> frame = try_parse_json(message);
    if (!frame || !frame->is_object()) {
        return "";
    }
    const Json type = frame->value("type", Json());
    if (type == "telegram_message") {
        const auto chat_id = frame->find("chat_id");
        return chat_id == frame->end() ? "telegram chat None" : telegram_chat_label(*chat_id);
    }
    if (type == "slack_message") {
        return label(*frame, "channel", "slack channel ");
    }
    if (type == "email_notification") {
        const Json from = frame->value("from", Json(""));
        const std::string line = from.is_string() ? from.get<std::string>() : py_str(from);
        return "mail from " + log_preview(sender_address(line).value_or(line));
    }
    return "";
}

}  // namespace irvo::messaging
