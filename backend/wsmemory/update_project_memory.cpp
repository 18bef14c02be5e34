/*
 * Merges updates into the project part of a workspace's stored memory document within one database
 * scope. The document is read with its row locked, a copy of its project part is changed in
 * memory, and the whole document is written back and committed. Failures raised on the way as
 * standard exceptions are logged and turned into an answer.
 */
#include <stdexcept>
#include <string>

#include "backend/storage/storage.h"
#include "backend/wsmemory/wsmemory.h"
#include "common/log.h"
#include "common/text/text.h"

namespace irvo::wsmemory {
namespace {

// The stored document, or {} when the row or the document is missing.
Json read_document(storage::DbScope& scope, std::int64_t workspace_id) {
    const pqxx::result rows = scope.exec(
        "SELECT memory_json::text AS memory FROM workspace_session_memory WHERE workspace_id = $1 FOR UPDATE",
        workspace_id);
    if (rows.empty() || rows[0]["memory"].is_null()) return Json::object();
    Json document = parse_json(rows[0]["memory"].as<std::string>());
    if (!json_truthy(document)) return Json::object();
    // Failing here keeps a stored value of another shape, such as a non-empty array, from being
    // replaced by the write that follows.
    if (!document.is_object()) throw std::runtime_error("the workspace memory document is not a JSON object");
    return document;
}

// An unknown key or a wrong value throws before anything is written, so one bad key among several
// discards the whole update.
void apply_update(Json& project, const std::string& key, const Json& value, const std::string& now) {
    if (key == "file_structure") {
        if (!value.is_object()) throw std::invalid_argument("file_structure must be a JSON object");
        project["file_structure"] = value;
        project["file_structure_updated"] = now;
        return;
    }
    throw std::invalid_argument("unsupported project memory key: " + key);
}

}  // namespace

Json update_project_memory(std::int64_t workspace_id, const Json& updates) {
    try {
        if (!updates.is_object()) throw std::invalid_argument("updates must be a JSON object");
        storage::DbScope scope = storage::db();
        Json document = read_document(scope, workspace_id);
        Json project = document.contains("project_v1") && json_truthy(document["project_v1"])
                           ? document["project_v1"]
                           : Json::object();
        if (!project.is_object()) throw std::runtime_error("project_v1 is not a JSON object");

        const std::string now = iso_local_now();
        // With no keys in `updates` the loop does nothing, yet `updated_at` still moves and the
        // document is written.
        for (const auto& [key, value] : updates.items()) apply_update(project, key, value, now);
        project["updated_at"] = now;
        document["project_v1"] = project;

        // Keys of the document other than `project_v1` go back as they were read.
        scope.exec(
            "INSERT INTO workspace_session_memory (workspace_id, memory_json) VALUES ($1, $2::jsonb) "
            "ON CONFLICT (workspace_id) DO UPDATE SET memory_json = EXCLUDED.memory_json, updated_at = NOW()",
            workspace_id, dumps_ascii(document));
        scope.commit();
        return Json{{"ok", true}, {"project", project}};
    } catch (const std::exception& error) {
        log_line(std::string("[PROJECT MEM] Update error: ") + error.what());
        return Json{{"ok", false}, {"error", error.what()}};
    }
}

}  // namespace irvo::wsmemory
