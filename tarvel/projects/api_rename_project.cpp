/*
 * Renames an active project in a single UPDATE whose WHERE clause does the checking too: an
 * unknown id, another user's project or an archived one matches no row, which ends in a 404.
 */
#include "tarvel/projects/project_store.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/http/http_error.h"

namespace irvo::projects {

Json api_rename_project(std::int64_t project_id, const ProjectNameRequest& body) {
    const UserId user_id = storage::ensure_local_user_id();
    const std::string& name = body.name;
    // Stays null when no row matched; the check after the block relies on that.
    Json project;
    {
        storage::DbScope scope = storage::db();
        const pqxx::result rows = scope.exec(
            "UPDATE projects SET name = $1, updated_at = NOW() "
            "WHERE id = $2::bigint AND user_id = $3 AND archived_at IS NULL "
            "RETURNING id, name, root_dir, created_at, updated_at",
            name, project_id, user_id);
        if (!rows.empty()) {
            project = project_record(rows[0]);
        }
        scope.commit();
    }
    // Checked outside the block, so the scope is already closed when this throws.
    if (project.is_null()) {
        throw HttpError(404, "Project not found");
    }
    return {{"ok", true}, {"project", std::move(project)}};
}

}  // namespace irvo::projects
