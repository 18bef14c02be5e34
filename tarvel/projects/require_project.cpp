#include "tarvel/projects/project_store.h"
#include "tarvel/storage/storage.h"
#include "common/http/http_error.h"

namespace irvo::projects {

std::int64_t require_project(std::int64_t project_id) {
    const std::int64_t user_id = storage::ensure_local_user_id();
    bool found = false;
    {
        // Compared as bigint: an id beyond the integer column's range finds nothing.
        storage::DbScope scope = storage::db();
        found =
            !scope.exec("SELECT id FROM projects WHERE id = $1::bigint AND user_id = $2", project_id, user_id).empty();
    }
    if (!found) {
        throw HttpError(404, "Project not found");
    }
    return user_id;
}

}  // namespace irvo::projects
