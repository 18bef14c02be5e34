/*
 * Opens a scope for this one read and leaves the reading to the overload that takes it.
 */
#include "tarvel/memory/uncalled/uncalled.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::memory {

std::vector<std::string> get_recent_memory_facts(UserId user_id, int limit) {
    storage::DbScope scope = storage::db();
    return get_recent_memory_facts(scope, user_id, limit);
}

}  // namespace irvo::memory
