/*
 * Sets a project's root folder in its own transaction; the WHERE clause also demands the owner,
 * and no matching row passes silently.
 */
#include "tarvel/projects/project_store.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::projects {

void store_project_root_dir(UserId user_id, ProjectId project_id, const std::string& root_dir) {
    storage::DbScope scope = storage::db();
    scope.exec("UPDATE projects SET root_dir = $1 WHERE id = $2 AND user_id = $3", root_dir, project_id, user_id);
    scope.commit();
}

}  // namespace irvo::projects
