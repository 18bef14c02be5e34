/*
 * Runs the read, change and store of the project_v1 object in one database scope. The memory row
 * is locked first, the caller's function turns the project into a set of updates, apply_update
 * folds each into the project, and project_v1 is written back whole before the commit. The lock
 * has to span all of this: the store replaces the entire project_v1, so a change made by another
 * writer in between would be lost.
 */
#include <exception>
#include <stdexcept>
#include <string>

#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/iso_time.h"

namespace irvo::wsmemory {
namespace {

bool is_merged_key(const std::string& key) {
    return key == "architecture" || key == "tech_stack" || key == "preferences";
}

void apply_update(Json& project, const std::string& key, const Json& value, const std::string& now) {
    if ((key == "goals" || key == "next_steps") && value.is_array()) {
        project[key] = value;
    } else if (is_merged_key(key) && value.is_object()) {
        Json merged = json_is_empty(project, key) ? Json::object() : project.at(key);
        if (!merged.is_object()) throw std::runtime_error("the stored " + key + " is not a JSON object");
        // The merge is one level deep: stored {"a":1,"b":2} updated with {"b":3} becomes
        // {"a":1,"b":3}, and a nested object is replaced whole.
        for (const auto& [name, entry] : value.items()) merged[name] = entry;
        project[key] = merged;
    } else if (key == "file_structure" && value.is_object()) {
        project[key] = value;
        project["file_structure_updated"] = now;
    } else {
        // Other keys, and values of another type for the keys above, replace what is stored.
        project[key] = value;
    }
}

}  // namespace

Json change_project_memory(std::int64_t workspace_id, const std::function<Json(const Json& project)>& updates_for) {
    try {
        storage::DbScope scope = storage::db();
        const Json document = document_object(lock_memory_document(scope, workspace_id));
        Json project = json_is_empty(document, "project_v1") ? Json::object() : document.at("project_v1");
        if (!project.is_object()) throw std::runtime_error("the stored project_v1 is not a JSON object");

        const Json updates = updates_for(project);
        // Null means no change: nothing is stored or committed, and updated_at keeps its old
        // value.
        if (updates.is_null()) return Json{{"ok", true}, {"project", project}};
        if (!updates.is_object()) throw std::invalid_argument("updates must be a JSON object");
        const std::string now = iso_local_now();
        for (const auto& [key, value] : updates.items()) apply_update(project, key, value, now);
        // Set after the updates, so an "updated_at" among them cannot override it.
        project["updated_at"] = now;

        store_memory_keys(scope, workspace_id, Json{{"project_v1", project}});
        scope.commit();
        return Json{{"ok", true}, {"project", project}};
    } catch (const ListOperationError& error) {
        // This refusal goes to the caller without a log line, unlike the failures below.
        return failure(error.what());
    } catch (const std::exception& error) {
        log_line(std::string("[PROJECT MEM] Update error: ") + error.what());
        return failure(error.what());
    }
}

}  // namespace irvo::wsmemory
