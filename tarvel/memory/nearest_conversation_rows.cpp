/*
 * Ranks a user's private rows in one conversation by their distance to a query vector, giving each
 * text a score of 1 minus that distance.
 */
#include "tarvel/memory/recall_text.h"
#include "common/db/db_scope.h"

namespace irvo::memory {

// Sorts narrow rows, as nearest_user_rows does.
const std::string kNearestConversationRowsSql =
    "SELECT chunk_text, 1 - distance AS score FROM ("
    "SELECT id, chunk_text, embedding <#> $3::vector AS distance FROM vector_memory "
    "WHERE user_id = $1 AND conversation_id = $2 AND visibility = $4 ORDER BY distance, id LIMIT $5) nearest "
    "ORDER BY distance, id";

pqxx::result nearest_conversation_rows(storage::DbScope& scope, UserId user_id,
                                       std::optional<ConversationId> conversation_id, const std::string& vector_text,
                                       int limit) {
    const std::string visibility = "private";
    plan_exact_scan(scope);
    if (conversation_id) {
        return scope.exec(kNearestConversationRowsSql, user_id, *conversation_id, vector_text, visibility, limit);
    }
    // The nullptr reaches the statement as SQL NULL. Comparing conversation_id with NULL is never
    // true, so the result is empty instead of widening to the user's other conversations.
    return scope.exec(kNearestConversationRowsSql, user_id, nullptr, vector_text, visibility, limit);
}

}  // namespace irvo::memory
