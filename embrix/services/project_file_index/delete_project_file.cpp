/*
 * Deletes an index row only when its id, project and user all match, and tells from the returned
 * id, after the commit, whether there was one.
 */
#include "embrix/services/project_file_index/project_file_index.h"
#include "common/db/db_scope.h"

namespace irvo::services {

bool delete_project_file(const DbFunc& db_func, UserId user_id, ProjectId project_id, std::int64_t file_id) {
    DbScope scope = db_func();
    const pqxx::result rows =
        scope.exec("DELETE FROM project_file_index WHERE id = $1 AND project_id = $2 AND user_id = $3 RETURNING id",
                   file_id, project_id, user_id);
    scope.commit();
    return !rows.empty();
}

}  // namespace irvo::services
