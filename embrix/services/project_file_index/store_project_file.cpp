/*
 * Upserts one row of the project-file index from an extract prepared beforehand and answers the
 * stored record as JSON. The DbFunc overload opens a scope and passes it to the overload that does
 * the work. Text, hash and size come from the extract, while the place and file type are derived
 * from the arguments.
 */
#include <utility>

#include "common/db/db_scope.h"
#include "common/text/code_points.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

Json store_project_file(const DbFunc& db_func, UserId user_id, ProjectId project_id, const std::string& filename,
                        const ProjectFileExtract& extract, const std::optional<std::string>& path) {
    DbScope scope = db_func();
    return store_project_file(scope, user_id, project_id, filename, extract, path);
}

// Commits the scope it is given, so work the caller has pending in that scope must be ready to be
// committed too.
Json store_project_file(DbScope& scope, UserId user_id, ProjectId project_id, const std::string& filename,
                        const ProjectFileExtract& extract, const std::optional<std::string>& path) {
    const std::string stored_path = path ? *path : "/" + filename;
    const std::string extension = file_extension(filename);
    // Drops the dot: "report.pdf" gives ".pdf", then "pdf". The test for empty is needed because
    // substr(1) on an empty string throws.
    const std::string file_type = extension.empty() ? "" : extension.substr(1);
    // The extractors read a temporary copy; the metadata names the file as it is stored.
    Json metadata = extract.metadata;
    if (metadata.is_object()) {
        metadata["filename"] = filename;
    }

    // A conflict on project and path updates the row in place. RETURNING therefore yields an id on
    // insert and update alike, which rows[0] below relies on.
    const pqxx::result rows = scope.exec(
        "INSERT INTO project_file_index "
        "(project_id, user_id, path, filename, file_type, size_bytes, sha256, extracted_text, metadata) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9::jsonb) "
        "ON CONFLICT (project_id, path) DO UPDATE SET filename = EXCLUDED.filename, "
        "file_type = EXCLUDED.file_type, size_bytes = EXCLUDED.size_bytes, sha256 = EXCLUDED.sha256, "
        "extracted_text = EXCLUDED.extracted_text, metadata = EXCLUDED.metadata, updated_at = NOW() "
        "RETURNING id",
        project_id, user_id, stored_path, filename, file_type, static_cast<std::int64_t>(extract.size_bytes),
        extract.sha256, extract.text, dumps_compact(metadata));
    scope.commit();

    Json record = Json::object();
    record["id"] = rows[0][0].as<std::int64_t>();
    record["project_id"] = project_id;
    record["filename"] = filename;
    record["path"] = stored_path;
    record["file_type"] = file_type;
    record["size_bytes"] = extract.size_bytes;
    record["chars"] = cp_length(extract.text);
    record["metadata"] = std::move(metadata);
    return record;
}

}  // namespace irvo::services
