/*
 * Fetches one full index row as a JSON record.
 */
#include <string>

#include "embrix/services/project_file_index/project_file_rows.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "common/db/db_scope.h"

namespace irvo::services {

Json get_project_file(const DbFunc& db_func, UserId user_id, ProjectId project_id, std::int64_t file_id) {
    DbScope scope = db_func();
    // The id alone is not enough: a row of another project or user matches nothing and answers
    // null, just as an absent id does.
    const pqxx::result rows =
        scope.exec(std::string("SELECT ") + kFullProjectFileColumns +
                       " FROM project_file_index WHERE id = $1 AND project_id = $2 AND user_id = $3",
                   file_id, project_id, user_id);
    return rows.empty() ? Json(nullptr) : project_file_record(rows[0]);
}

}  // namespace irvo::services
