/*
 * Lists a user's files in one project as JSON records, without their texts.
 */
#include "embrix/services/project_file_index/project_file_rows.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "common/db/db_scope.h"

namespace irvo::services {

Json list_project_files(const DbFunc& db_func, UserId user_id, ProjectId project_id) {
    DbScope scope = db_func();
    // The database counts the characters, so the texts are not transferred. The alias chars
    // matters: project_file_record picks the integer conversion by that name.
    const pqxx::result rows = scope.exec(
        "SELECT id, path, filename, file_type, size_bytes, length(extracted_text) AS chars, metadata, "
        "created_at, updated_at FROM project_file_index WHERE project_id = $1 AND user_id = $2 ORDER BY path",
        project_id, user_id);
    Json records = Json::array();
    for (const pqxx::row& row : rows) {
        records.push_back(project_file_record(row));
    }
    return records;
}

}  // namespace irvo::services
