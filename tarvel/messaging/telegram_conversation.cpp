#include "tarvel/messaging/messaging_internal.h"

namespace irvo::messaging {

std::string telegram_conversation_title(const Json& chat_id, bool is_group, const Json& title, bool owner) {
    const std::string chat = json_truthy(chat_id) ? py_str(chat_id) : "default";
    const std::string group_title = json_truthy(title) ? py_str(title) : "";
    if (owner) {
        if (!group_title.empty()) {
            return group_title;
        }
        return is_group ? "Telegram Group " + chat : "Telegram";
    }
    // Any chat but the user's own gets a conversation of its own, named by its chat id, so that
    // no one reads another chat's history, the user's least of all.
    if (!group_title.empty()) {
        return group_title + " (Telegram " + chat + ")";
    }
    return is_group ? "Telegram Group " + chat : "Telegram Chat " + chat;
}

std::optional<std::int64_t> _get_or_create_telegram_conversation(const Json& chat_id, bool is_group, const Json& title,
                                                                 bool owner) {
    const std::string chosen = telegram_conversation_title(chat_id, is_group, title, owner);
    return get_or_create_titled_conversation(chosen, "[TELEGRAM]", [&](std::int64_t id) {
        return "[TELEGRAM] Created conversation '" + chosen + "' id=" + std::to_string(id);
    });
}

}  // namespace irvo::messaging
