/*
 * Takes the local user from the local_settings row with the lowest id; an empty table gives
 * nullopt.
 */
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::storage {

std::optional<UserId> get_or_create_local_user() {
    DbScope scope = db();
    return get_or_create_local_user(scope);
}

std::optional<UserId> get_or_create_local_user(DbScope& scope) {
    // With rows 3 and 7, row 3's user is taken; without the ORDER BY either could come first.
    const pqxx::result rows = scope.exec("SELECT user_id FROM local_settings ORDER BY id LIMIT 1");
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows[0]["user_id"].as<UserId>();
}

}  // namespace irvo::storage
