/*
 * Answers whether a conversation is the user's, in a database scope of its own.
 */
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::storage {

bool conversation_exists(UserId user_id, ConversationId conversation_id) {
    DbScope scope = db();
    return is_users_conversation(scope, user_id, conversation_id);
}

}  // namespace irvo::storage
