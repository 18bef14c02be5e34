/*
 * Finds a conversation of user 1 by its exact title, or creates it, and returns its id. The Slack
 * and e-mail functions only supply the title and the line to log on creation. A database failure
 * is logged and comes back as nullopt, so callers must check the result.
 */
#include "tarvel/messaging/messaging_internal.h"
#include "tarvel/storage/storage.h"
#include "common/log.h"

namespace irvo::messaging {

std::optional<std::int64_t> get_or_create_titled_conversation(const std::string& title, std::string_view log_tag,
                                                              const std::function<std::string(std::int64_t)>& created_line) {
    try {
        storage::DbScope scope = storage::db();
        const pqxx::result found =
            scope.exec("SELECT id FROM conversations WHERE title = $1 AND user_id = 1 LIMIT 1", title);
        if (!found.empty()) {
            return found[0][0].as<std::int64_t>();
        }
        const pqxx::result made = scope.exec(
            "INSERT INTO conversations (user_id, title, created_at) VALUES (1, $1, NOW()) RETURNING id", title);
        const std::int64_t id = made[0][0].as<std::int64_t>();
        scope.commit();
        // Logged only after the commit, so a failed commit never reports a created conversation.
        log_line(created_line(id));
        return id;
    } catch (const std::exception& failure) {
        log_line(std::string(log_tag) + " Error creating conversation: " + failure_text(failure));
        return std::nullopt;
    }
}

std::string slack_conversation_title(const Json& channel) {
    // A falsy channel gives "Slack default"; the channel "C042" gives "Slack C042".
    return "Slack " + (json_truthy(channel) ? py_str(channel) : std::string("default"));
}

std::optional<std::int64_t> _get_or_create_slack_conversation(const Json& channel) {
    const std::string title = slack_conversation_title(channel);
    // Capturing title by reference is fine because the callback runs before the call returns.
    return get_or_create_titled_conversation(title, "[SLACK]", [&](std::int64_t id) {
        return "[SLACK] Created conversation '" + title + "' id=" + std::to_string(id);
    });
}

std::optional<std::int64_t> email_drafts_conversation() {
    // The title is constant, so drafts for different senders share one conversation.
    return get_or_create_titled_conversation(std::string(EMAIL_DRAFTS_TITLE), "[EMAIL AUTO]", [](std::int64_t id) {
        return "[EMAIL AUTO] Created conversation '" + std::string(EMAIL_DRAFTS_TITLE) + "' id=" + std::to_string(id);
    });
}

}  // namespace irvo::messaging
