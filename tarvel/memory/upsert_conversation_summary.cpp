/*
 * Stores one summary per conversation with a single statement. The insert takes its row from a
 * select on the conversation, so a missing conversation gives no row and nothing is written, while
 * a second summary replaces the first through the conflict clause.
 */
#include <string>

#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/text/utf8_decode.h"

namespace irvo::memory {

void upsert_conversation_summary(DbScope& scope, ConversationId conversation_id, const std::string& summary,
                                 MessageId last_message_id) {
    // Only while the conversation is there.
    static const std::string sql =
        "INSERT INTO conversation_summaries (conversation_id, summary, last_message_id, updated_at) "
        "SELECT id, $2::text, $3::bigint, CURRENT_TIMESTAMP " +
        storage::from_conversation_for_share("$1") +
        " ON CONFLICT (conversation_id) DO UPDATE SET summary = EXCLUDED.summary, "
        "last_message_id = EXCLUDED.last_message_id, updated_at = CURRENT_TIMESTAMP";
    // Invalid UTF-8 is replaced first, since the database would refuse it as text.
    const std::string text = decode_utf8_replace(summary);
    scope.exec(sql, conversation_id, text, last_message_id);
    scope.commit();
}

}  // namespace irvo::memory
