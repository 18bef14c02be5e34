/*
 * Lists the local user's projects, the latest updated first, without the archived ones unless they
 * are asked for.
 */
#include "tarvel/projects/project_store.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::projects {

Json api_list_projects(bool include_archived) {
    const UserId user_id = storage::ensure_local_user_id();
    std::string sql = "SELECT id, name, root_dir, created_at, updated_at FROM projects WHERE user_id = $1";
    if (!include_archived) {
        sql += " AND archived_at IS NULL";
    }
    // Projects with the same updated_at come higher id first, which keeps their order steady
    // between calls.
    sql += " ORDER BY updated_at DESC, id DESC";
    // Made an array at once, so a user without projects gets [] and not null.
    Json projects = Json::array();
    {
        storage::DbScope scope = storage::db();
        for (const auto& row : scope.exec(sql, user_id)) {
            projects.push_back(project_record(row));
        }
    }
    return {{"ok", true}, {"projects", std::move(projects)}};
}

}  // namespace irvo::projects
