/*
 * Matches id and owner in one query, so an absent conversation and another user's both give false.
 */
#include "backend/storage/route_inputs.h"

namespace irvo::storage {

bool owns_conversation(DbScope& scope, std::int64_t cid, std::int64_t user_id) {
    return !scope.exec("SELECT id FROM conversations WHERE id = $1 AND user_id = $2", cid, user_id).empty();
}

}  // namespace irvo::storage
