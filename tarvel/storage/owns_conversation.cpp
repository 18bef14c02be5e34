#include "tarvel/storage/route_inputs.h"
#include "common/db/db_scope.h"

namespace irvo::storage {

bool owns_conversation(DbScope& scope, UserId user_id, ConversationId cid, RowLock lock) {
    // The id is compared as bigint: the column is a 32-bit integer, and binding a larger id to
    // its type would fail the statement instead of finding nothing.
    std::string sql = "SELECT id FROM conversations WHERE id = $1::bigint AND user_id = $2";
    if (lock == RowLock::for_update) {
        sql += " FOR UPDATE";
    }
    return !scope.exec(sql, cid, user_id).empty();
}

}  // namespace irvo::storage
