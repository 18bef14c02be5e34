#include "tarvel/memory/memory.h"
#include "common/db/db_scope.h"
#include "common/text/utf8_decode.h"

namespace irvo::memory {

void upsert_conversation_summary(DbScope& scope, ConversationId conversation_id, const std::string& summary,
                                 MessageId last_message_id) {
    const std::string text = decode_utf8_replace(summary);
    scope.exec(
        "INSERT INTO conversation_summaries (conversation_id, summary, last_message_id, updated_at) "
        "VALUES ($1, $2, $3, CURRENT_TIMESTAMP) "
        "ON CONFLICT (conversation_id) DO UPDATE SET summary = EXCLUDED.summary, "
        "last_message_id = EXCLUDED.last_message_id, updated_at = CURRENT_TIMESTAMP",
        conversation_id, text, last_message_id);
    scope.commit();
}

}  // namespace irvo::memory
