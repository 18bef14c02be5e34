#include "tarvel/chat/chat_internal.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::chat {

std::optional<std::int64_t> read_conversation_project(storage::DbScope& scope, UserId user_id,
                                                      ConversationId conversation_id) {
    const pqxx::result rows =
        // The id is compared as bigint: the column is a 32-bit integer, and binding a larger id
        // to its type would fail the statement instead of finding nothing.
        scope.exec("SELECT project_id FROM conversations WHERE id = $1::bigint AND user_id = $2::bigint",
                   conversation_id, user_id);
    if (rows.empty() || rows[0]["project_id"].is_null()) return std::nullopt;
    const std::int64_t project_id = rows[0]["project_id"].as<std::int64_t>();
    if (project_id == 0) return std::nullopt;
    return project_id;
}

}  // namespace irvo::chat
