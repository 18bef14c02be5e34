#include "tarvel/memory/memory.h"
#include "common/db/db_scope.h"
#include "common/text/utf8_decode.h"

namespace irvo::memory {

void upsert_conversation_summary(DbScope& scope, ConversationId conversation_id, const std::string& summary,
                                 MessageId last_message_id) {
    const std::string text = decode_utf8_replace(summary);
    // Only while the conversation is there: FOR SHARE holds its row until the commit, so a delete
    // of the conversation either waits and deletes this summary too, or has run and nothing is
    // written.
    scope.exec(
        "INSERT INTO conversation_summaries (conversation_id, summary, last_message_id, updated_at) "
        "SELECT id, $2::text, $3::bigint, CURRENT_TIMESTAMP FROM conversations WHERE id = $1::bigint FOR SHARE "
        "ON CONFLICT (conversation_id) DO UPDATE SET summary = EXCLUDED.summary, "
        "last_message_id = EXCLUDED.last_message_id, updated_at = CURRENT_TIMESTAMP",
        conversation_id, text, last_message_id);
    scope.commit();
}

}  // namespace irvo::memory
