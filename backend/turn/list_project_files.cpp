/*
 * Reads the file index of one project, limited to rows of the given user, and turns each row into
 * a JSON record. The records come back ordered by path, and no matching rows give an empty array.
 */
#include "backend/storage/storage.h"
#include "backend/turn/turn_internal.h"

namespace irvo::turn {

Json list_project_files(std::int64_t project_id, std::int64_t user_id) {
    storage::DbScope scope = storage::db();
    // The text length is computed in the database, so the extracted text itself is never fetched.
    // It is null where extracted_text is null.
    const pqxx::result rows = scope.exec(
        "SELECT id, path, filename, file_type, size_bytes, length(extracted_text) AS chars, metadata::text AS "
        "metadata, created_at, updated_at FROM project_file_index WHERE project_id = $1 AND user_id = $2 ORDER BY "
        "path",
        project_id, user_id);
    Json files = Json::array();
    for (const pqxx::row& row : rows) {
        // Nullable columns go through these helpers because as<>() throws on a null value. A null
        // stays a JSON null, which keeps an unknown size distinct from a size of 0.
        auto text_or_null = [&](const char* column) -> Json {
            return row[column].is_null() ? Json(nullptr) : Json(row[column].as<std::string>());
        };
        auto int_or_null = [&](const char* column) -> Json {
            return row[column].is_null() ? Json(nullptr) : Json(row[column].as<std::int64_t>());
        };
        Json file = Json::object();
        // The id, path and filename are read without a null check, so a null in one of them makes
        // the whole listing throw.
        file["id"] = row["id"].as<std::int64_t>();
        file["path"] = row["path"].as<std::string>();
        file["filename"] = row["filename"].as<std::string>();
        file["file_type"] = text_or_null("file_type");
        file["size_bytes"] = int_or_null("size_bytes");
        file["chars"] = int_or_null("chars");
        // The query casts metadata to text; parsing it here nests it as JSON instead of sending it
        // as a quoted string.
        file["metadata"] = row["metadata"].is_null() ? Json(nullptr) : parse_json(row["metadata"].as<std::string>());
        auto stamp = [&](const char* column) -> Json {
            const std::optional<std::string> text = storage::iso_timestamp(row[column]);
            return text ? Json(*text) : Json(nullptr);
        };
        file["created_at"] = stamp("created_at");
        file["updated_at"] = stamp("updated_at");
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace irvo::turn
