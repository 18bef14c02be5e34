#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/db/db_scope.h"

namespace irvo::wsmemory {

void store_memory_keys(storage::DbScope& scope, std::int64_t workspace_id, const Json& keys) {
    // The merge happens in the database, on the row as it is when this statement runs, so keys
    // that other writers changed meanwhile stay as they wrote them.
    scope.exec(
        "INSERT INTO workspace_session_memory (workspace_id, memory_json, updated_at) VALUES ($1, $2::jsonb, NOW()) "
        "ON CONFLICT (workspace_id) DO UPDATE SET memory_json = "
        "(CASE WHEN jsonb_typeof(workspace_session_memory.memory_json) = 'object' "
        "THEN workspace_session_memory.memory_json ELSE '{}'::jsonb END) || EXCLUDED.memory_json, "
        "updated_at = NOW()",
        workspace_id, dumps_ascii(keys));
}

Json failure(const std::string& text) {
    return Json{{"ok", false}, {"error", text}};
}

}  // namespace irvo::wsmemory
