/*
 * Checks the attachments, then adds one row to messages and hands back the id the database gave
 * it. The check comes before the scope is opened, so a refused call never touches the database.
 */
#include <stdexcept>

#include "tarvel/storage/uncalled/uncalled.h"

#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::storage {

MessageId insert_message(UserId user_id, ConversationId conversation_id, const std::string& role,
                         const std::string& content, const std::optional<Json>& attachments) {
    std::string attachments_text = "[]";
    if (attachments && json_truthy(*attachments)) {
        if (!attachments->is_array()) {
            throw std::invalid_argument("attachments must be a list");
        }
        // The list travels as JSON text and the $5::jsonb cast in the statement turns it back into
        // JSON.
        attachments_text = dumps_ascii(*attachments);
    }

    DbScope scope = db();
    const pqxx::result rows = scope.exec(
        "INSERT INTO messages (conversation_id, user_id, role, content, attachments) "
        "VALUES ($1, $2, $3, $4, $5::jsonb) RETURNING id",
        conversation_id, user_id, role, content, attachments_text);
    if (rows.empty()) {
        throw std::runtime_error("Failed to insert message");
    }
    const MessageId id = rows[0]["id"].as<MessageId>();
    // The row is kept only from here on, so the id is returned after the commit.
    scope.commit();
    return id;
}

}  // namespace irvo::storage
