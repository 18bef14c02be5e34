/*
 * Hands the ownership question to owns_conversation, on the scope the caller already holds.
 */
#include "tarvel/storage/route_inputs.h"
#include "common/db/db_scope.h"

namespace irvo::storage {

bool is_users_conversation(DbScope& scope, UserId user_id, ConversationId conversation_id) {
    return owns_conversation(scope, user_id, conversation_id);
}

}  // namespace irvo::storage
