/*
 * Looks up one index row by its exact path, within the given project and user, and turns it into a
 * JSON record.
 */
#include <string>

#include "embrix/services/project_file_index/project_file_rows.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "embrix/services/project_file_index/uncalled/uncalled.h"
#include "common/db/db_scope.h"

namespace irvo::services {

Json get_project_file_by_path(const DbFunc& db_func, UserId user_id, ProjectId project_id, const std::string& path) {
    DbScope scope = db_func();
    const pqxx::result rows =
        scope.exec(std::string("SELECT ") + kFullProjectFileColumns +
                       " FROM project_file_index WHERE project_id = $1 AND user_id = $2 AND path = $3",
                   project_id, user_id, path);
    // No match is answered as JSON null, not as an exception, so callers test the result before
    // reading keys from it.
    return rows.empty() ? Json(nullptr) : project_file_record(rows[0]);
}

}  // namespace irvo::services
