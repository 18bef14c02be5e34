#pragma once

// Storage reads that the server runs on a connection it already holds, each on a connection of its
// own (storage::db()) that is closed before it returns, for the tests that ask them one at a time.

#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::storage::test {

inline bool holds_outsider_text(ConversationId conversation_id) {
    DbScope scope = db();
    return storage::holds_outsider_text(scope, conversation_id);
}

inline RecentMessages list_recent_messages(ConversationId conversation_id, const RecentMessagesWindow& window) {
    DbScope scope = db();
    return storage::list_recent_messages(scope, conversation_id, window);
}

}  // namespace irvo::storage::test
