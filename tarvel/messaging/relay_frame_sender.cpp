#include "tarvel/messaging/messaging_internal.h"

namespace irvo::messaging {
namespace {

std::string label(const Json& frame, const char* key, const char* kind) {
    const auto member = frame.find(key);
    return std::string(kind) + (member == frame.end() ? std::string("None") : py_str(*member));
}

}  // namespace

std::string relay_frame_sender(const std::string& message) {
    const std::optional<Json> frame = try_parse_json(message);
    if (!frame || !frame->is_object()) {
        return "";
    }
    const Json type = frame->value("type", Json());
    if (type == "telegram_message") {
        return label(*frame, "chat_id", "telegram chat ");
    }
    if (type == "slack_message") {
        return label(*frame, "channel", "slack channel ");
    }
    if (type == "email_notification") {
        const Json from = frame->value("from", Json(""));
        const std::string line = from.is_string() ? from.get<std::string>() : py_str(from);
        return "mail from " + sender_address(line).value_or(line);
    }
    return "";
}

}  // namespace irvo::messaging
