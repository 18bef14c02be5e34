/*
 * Finds a conversation of user 1 by its exact title, or inserts one, so the title alone decides
 * which messages share a history. The Telegram path derives its title from the chat id, the group
 * title and the owner flag, the Slack path uses a fixed one, and both end in the same lookup. A
 * database failure is logged and becomes nullopt, which callers must expect.
 */
#include "backend/messaging/messaging_internal.h"
#include "backend/storage/storage.h"
#include "common/log.h"

namespace irvo::messaging {

std::optional<std::int64_t> get_or_create_titled_conversation(const std::string& title, std::string_view log_tag,
                                                              const std::function<std::string(std::int64_t)>& created_line) {
    try {
        storage::DbScope scope = storage::db();
        const pqxx::result found =
            scope.exec("SELECT id FROM conversations WHERE title = $1 AND user_id = 1 LIMIT 1", title);
        // An existing row returns without a commit, as nothing was written, and without calling
        // created_line.
        if (!found.empty()) {
            return found[0][0].as<std::int64_t>();
        }
        const pqxx::result made = scope.exec(
            "INSERT INTO conversations (user_id, title, created_at) VALUES (1, $1, NOW()) RETURNING id", title);
        const std::int64_t id = made[0][0].as<std::int64_t>();
        scope.commit();
        // Logged after the commit, so the line names a row that is already stored.
        log_line(created_line(id));
        return id;
    } catch (const std::exception& failure) {
        log_line(std::string(log_tag) + " Error creating conversation: " + failure_text(failure));
        return std::nullopt;
    }
}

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
        // With title "Team" and chat 42 this gives "Team (Telegram 42)", where the owner's branch
        // gives plain "Team".
        return group_title + " (Telegram " + chat + ")";
    }
    return is_group ? "Telegram Group " + chat : "Telegram Chat " + chat;
}

std::optional<std::int64_t> _get_or_create_telegram_conversation(const Json& chat_id, bool is_group, const Json& title,
                                                                 bool owner) {
    const std::string chosen = telegram_conversation_title(chat_id, is_group, title, owner);
    // The lambda may hold `chosen` by reference because it runs before this call returns.
    return get_or_create_titled_conversation(chosen, "[TELEGRAM]", [&](std::int64_t id) {
        return "[TELEGRAM] Created conversation '" + chosen + "' id=" + std::to_string(id);
    });
}

std::optional<std::int64_t> _get_or_create_slack_conversation() {
    return get_or_create_titled_conversation("Slack", "[SLACK]", [](std::int64_t id) {
        return "[SLACK] Created conversation id=" + std::to_string(id);
    });
}

}  // namespace irvo::messaging
