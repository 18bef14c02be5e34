/*
 * Reads only the index_config part of a workspace's memory, so the rest of the object is not sent
 * from the database. An object without that key yields {"index_config": null}, a document of
 * another type comes back whole, and a missing row gives JSON null.
 */
#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/db/db_scope.h"

namespace irvo::wsmemory {

Json read_index_config_document(storage::DbScope& scope, std::int64_t workspace_id) {
    const pqxx::result rows = scope.exec(
        "SELECT (CASE WHEN jsonb_typeof(memory_json) = 'object' "
        "THEN jsonb_build_object('index_config', memory_json -> 'index_config') ELSE memory_json END)::text "
        "AS memory FROM workspace_session_memory WHERE workspace_id = $1",
        workspace_id);
    if (rows.empty() || rows[0]["memory"].is_null()) return Json();
    return parse_json(rows[0]["memory"].as<std::string>());
}

}  // namespace irvo::wsmemory
