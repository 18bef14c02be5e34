/*
 * Reads a workspace's memory row as JSON, with or without a row lock, and normalizes the document
 * to an object. A writer that calls lock_memory_document has to store through the same scope
 * before it ends, since a row lock lasts only as long as its transaction.
 */
#include <stdexcept>

#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/db/db_scope.h"

namespace irvo::wsmemory {

Json read_memory_document(storage::DbScope& scope, std::int64_t workspace_id, bool lock) {
    const pqxx::result rows = scope.exec(
        std::string("SELECT memory_json::text AS memory FROM workspace_session_memory WHERE workspace_id = $1") +
            (lock ? " FOR UPDATE" : ""),
        workspace_id);
    if (rows.empty() || rows[0]["memory"].is_null()) return Json();
    return parse_json(rows[0]["memory"].as<std::string>());
}

Json read_memory_document(std::int64_t workspace_id) {
    storage::DbScope scope = storage::db();
    return read_memory_document(scope, workspace_id);
}

void ensure_memory_row(storage::DbScope& scope, std::int64_t workspace_id) {
    scope.exec(
        "INSERT INTO workspace_session_memory (workspace_id, memory_json, updated_at) "
        "VALUES ($1, '{}'::jsonb, NOW()) ON CONFLICT (workspace_id) DO NOTHING",
        workspace_id);
}

Json lock_memory_document(storage::DbScope& scope, std::int64_t workspace_id) {
    // FOR UPDATE locks only rows that exist, so the row is created first; otherwise two first
    // writers could both read nothing and go on unlocked.
    ensure_memory_row(scope, workspace_id);
    return read_memory_document(scope, workspace_id, true);
}

Json document_object(const Json& stored) {
    // Null, as read for a missing row, and other falsy values become {}; a truthy value that is
    // not an object throws.
    if (!json_truthy(stored)) return Json::object();
    if (!stored.is_object()) throw std::runtime_error("the workspace memory document is not a JSON object");
    return stored;
}

}  // namespace irvo::wsmemory
