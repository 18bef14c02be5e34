/*
 * Runs the DbScope form on a scope opened here; that form commits by itself, so no commit follows
 * the call.
 */
#include "tarvel/memory/uncalled/uncalled.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::memory {

void upsert_conversation_summary(ConversationId conversation_id, const std::string& summary,
                                 MessageId last_message_id) {
    storage::DbScope scope = storage::db();
    upsert_conversation_summary(scope, conversation_id, summary, last_message_id);
}

}  // namespace irvo::memory
