/*
 * Looks up the key in the local_settings row with the highest id.
 */
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::storage {

std::optional<std::string> newest_cloud_key() {
    DbScope scope = db();
    const pqxx::result rows = scope.exec("SELECT local_api_key FROM local_settings ORDER BY id DESC LIMIT 1");
    // Only that row counts: if its key is null or empty, older rows are not tried.
    if (rows.empty() || rows[0]["local_api_key"].is_null()) {
        return std::nullopt;
    }
    std::string key = rows[0]["local_api_key"].as<std::string>();
    if (key.empty()) {
        return std::nullopt;
    }
    return key;
}

}  // namespace irvo::storage
