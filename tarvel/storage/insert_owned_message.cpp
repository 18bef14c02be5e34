#include <stdexcept>

#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::storage {

std::optional<MessageId> insert_owned_message(UserId user_id, ConversationId conversation_id, const std::string& role,
                                              const std::string& content) {
    DbScope scope = db();
    // FOR SHARE holds the conversation row until the commit: a delete of the conversation
    // (which locks the row FOR UPDATE first) either waits for this message and deletes it too,
    // or has deleted the row already, and then nothing is inserted.
    const pqxx::result rows = scope.exec(
        "INSERT INTO messages (conversation_id, user_id, role, content, attachments) "
        "SELECT id, $2::bigint, $3::text, $4::text, '[]'::jsonb FROM conversations "
        "WHERE id = $1::bigint AND user_id = $2::bigint FOR SHARE "
        "RETURNING id",
        conversation_id, user_id, role, content);
    if (rows.empty()) {
        return std::nullopt;
    }
    const MessageId id = rows[0]["id"].as<MessageId>();
    scope.commit();
    return id;
}

}  // namespace irvo::storage
