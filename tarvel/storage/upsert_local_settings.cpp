#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::storage {

void upsert_local_settings(UserId user_id, std::optional<std::string> local_api_key,
                           std::optional<std::string> active_pack_id) {
    // Nullable texts travel as C strings, which would end silently at a NUL: refuse it here.
    refuse_nul(local_api_key.value_or(""));
    refuse_nul(active_pack_id.value_or(""));
    DbScope scope = db();
    scope.exec(
        "INSERT INTO local_settings (user_id, local_api_key, active_pack_id, last_synced_at) "
        "VALUES ($1, $2, $3, CURRENT_TIMESTAMP) "
        "ON CONFLICT (user_id) DO UPDATE SET local_api_key = EXCLUDED.local_api_key, "
        "active_pack_id = EXCLUDED.active_pack_id, last_synced_at = CURRENT_TIMESTAMP",
        user_id, local_api_key ? local_api_key->c_str() : nullptr, active_pack_id ? active_pack_id->c_str() : nullptr);
    scope.commit();
}

}  // namespace irvo::storage
