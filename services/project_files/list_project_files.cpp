/*
 * Lists one user's files in one project as a JSON array. A single query runs in a scope of its
 * own, and each row becomes one object; no rows give an empty array.
 */
#include "services/project_files/project_file_rows.h"
#include "services/services.h"

namespace irvo::services {

Json list_project_files(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id) {
    DbScope scope = db_func();
    // Selects the length of the extracted text instead of the text, which keeps large contents out
    // of the result. The length of a null text is null, so "chars" can be null.
    const pqxx::result rows = scope.exec(
        "SELECT id, path, filename, file_type, size_bytes, length(extracted_text) AS chars, metadata, "
        "created_at, updated_at FROM project_file_index WHERE project_id = $1 AND user_id = $2 ORDER BY path",
        project_id, user_id);
    Json records = Json::array();
    for (const pqxx::row& row : rows) {
        Json record = Json::object();
        // Read without a null check, unlike the columns below; as() would throw on a null id.
        record["id"] = row["id"].as<std::int64_t>();
        record["path"] = text_or_null(row["path"]);
        record["filename"] = text_or_null(row["filename"]);
        record["file_type"] = text_or_null(row["file_type"]);
        record["size_bytes"] = integer_or_null(row["size_bytes"]);
        record["chars"] = integer_or_null(row["chars"]);
        record["metadata"] = json_or_null(row["metadata"]);
        record["created_at"] = timestamp_or_null(row["created_at"]);
        record["updated_at"] = timestamp_or_null(row["updated_at"]);
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace irvo::services
