/*
 * Reads a conversation's stored summary. A missing row, a null and an empty text all give nothing,
 * so a returned value is never empty. The first form opens a database scope of its own; the second
 * runs in the caller's.
 */
#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::memory {

std::optional<std::string> get_conversation_summary(ConversationId conversation_id) {
    storage::DbScope scope = storage::db();
    return get_conversation_summary(scope, conversation_id);
}

std::optional<std::string> get_conversation_summary(DbScope& scope, ConversationId conversation_id) {
    const pqxx::result rows =
        scope.exec("SELECT summary FROM conversation_summaries WHERE conversation_id = $1", conversation_id);
    if (rows.empty() || rows[0]["summary"].is_null()) {
        return std::nullopt;
    }
    std::string summary = rows[0]["summary"].as<std::string>();
    if (summary.empty()) {
        return std::nullopt;
    }
    return summary;
}

}  // namespace irvo::memory
