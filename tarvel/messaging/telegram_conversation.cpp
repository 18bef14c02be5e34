#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/storage/storage.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"

namespace irvo::messaging {

std::string telegram_conversation_title(const Json& chat_id, bool is_group, const Json& title, bool owner) {
    // Both come from outside: a title is one line whatever they hold.
    const std::string chat = json_truthy(chat_id) ? one_line(py_str(chat_id)) : "default";
    const std::string group_title = json_truthy(title) ? one_line(py_str(title)) : "";
    if (owner) {
        if (!group_title.empty()) {
            return group_title;
        }
        return is_group ? "Telegram Group " + chat : "Telegram";
    }
    if (!group_title.empty()) {
        return group_title + " (Telegram " + chat + ")";
    }
    return is_group ? "Telegram Group " + chat : "Telegram Chat " + chat;
}

std::optional<std::int64_t> _get_or_create_telegram_conversation(const Json& chat_id, bool is_group, const Json& title,
                                                                 bool owner) {
    // Found by whose chat it is, never by title: the title is only what the conversation starts
    // with. The user's own chat has a key space of its own, so no other chat's conversation ever
    // becomes the user's, whatever it is called.
    const std::string chat = json_truthy(chat_id) ? py_str(chat_id) : "default";
    return get_or_create_bridge_conversation(
        owner ? storage::kBridgeTelegramOwner : storage::kBridgeTelegram, chat,
        cp_prefix(telegram_conversation_title(chat_id, is_group, title, owner), storage::kConversationTitleChars),
        "[TELEGRAM]");
}

}  // namespace irvo::messaging
