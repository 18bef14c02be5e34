/*
 * Replaces a message's stored attachments in a transaction of its own.
 */
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/json/json.h"

namespace irvo::storage {

void record_message_attachments(ConversationId conversation_id, MessageId message_id, const Json& attachments) {
    DbScope scope = db();
    // Both ids must match, so a message of another conversation stays unchanged.
    scope.exec("UPDATE messages SET attachments = $1::jsonb WHERE id = $2 AND conversation_id = $3",
               dumps_ascii(attachments), message_id, conversation_id);
    scope.commit();
}

}  // namespace irvo::storage
