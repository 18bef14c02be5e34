#include "tarvel/projects/project_store.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/http/http_error.h"

namespace irvo::projects {

UserId require_project(std::int64_t project_id) {
    storage::DbScope scope = storage::db();
    return require_project(scope, project_id);
}

UserId require_project(storage::DbScope& scope, std::int64_t project_id) {
    // Only the first need of the local user creates it, on a connection of its own.
    const std::optional<UserId> existing = storage::get_or_create_local_user(scope);
    const UserId user_id = existing ? *existing : storage::ensure_local_user_id();
    // Compared as bigint: an id beyond the integer column's range finds nothing.
    const bool found =
        !scope.exec("SELECT id FROM projects WHERE id = $1::bigint AND user_id = $2", project_id, user_id).empty();
    scope.commit();
    if (!found) {
        throw HttpError(404, "Project not found");
    }
    return user_id;
}

}  // namespace irvo::projects
