/*
 * Reads a user's local settings row into a struct, or gives nullopt when the user has none.
 */
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/db/iso_timestamp.h"

namespace irvo::storage {

std::optional<LocalSettings> get_local_settings(UserId user_id) {
    DbScope scope = db();
    // user_id is UNIQUE in local_settings, so at most one row comes back.
    const pqxx::result rows =
        scope.exec("SELECT id, user_id, local_api_key, last_synced_at FROM local_settings WHERE user_id = $1", user_id);
    if (rows.empty()) {
        return std::nullopt;
    }
    const pqxx::row row = rows[0];
    LocalSettings settings{row["id"].as<std::int64_t>(), row["user_id"].as<UserId>(), std::nullopt,
                           iso_timestamp(row["last_synced_at"])};
    // The key column may be NULL, which as<std::string>() would throw on; such a key stays
    // nullopt.
    if (!row["local_api_key"].is_null()) {
        settings.local_api_key = row["local_api_key"].as<std::string>();
    }
    return settings;
}

}  // namespace irvo::storage
