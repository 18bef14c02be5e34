/*
 * Checks a project's owner and archive state in a single query, so a missing project, another
 * user's project and one in the other state all answer false alike.
 */
#include "tarvel/projects/project_store.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::projects {

bool project_in_state(UserId user_id, ProjectId project_id, bool archived) {
    storage::DbScope scope = storage::db();
    return project_in_state(scope, user_id, project_id, archived);
}

// Only the fixed text "NOT NULL" or "NULL" is joined into the SQL, as a parameter cannot stand
// there; the ids are bound.
bool project_in_state(storage::DbScope& scope, UserId user_id, ProjectId project_id, bool archived) {
    // Compared as bigint: an id beyond the integer column's range finds nothing.
    return !scope
                .exec(
                    std::string(
                        "SELECT id, root_dir FROM projects WHERE id = $1::bigint AND user_id = $2 AND archived_at IS ") +
                        (archived ? "NOT NULL" : "NULL"),
                    project_id, user_id)
                .empty();
}

}  // namespace irvo::projects
