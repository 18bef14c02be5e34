/*
 * Inserts the registration of a file name in a project, or updates the existing one so that its id
 * survives a new upload. The overload without a scope opens a transaction and takes the project's
 * hold, then hands over to the other, which does the work and commits. The result pairs the row's
 * id with the path of a replaced copy, which is left to the caller to delete.
 */
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"

namespace irvo::knowledge {

std::pair<std::int64_t, std::string> upsert_project_file_row(UserId user_id, ProjectId project_id,
                                                             const std::string& filename,
                                                             const std::string& stored_path, std::int64_t size_bytes,
                                                             const std::string& sha256) {
    storage::DbScope scope = storage::db();
    // One registration per name and project: two uploads of one name at the same time take turns.
    hold_project_registrations(scope, user_id, project_id);
    return upsert_project_file_row(scope, user_id, project_id, filename, stored_path, size_bytes, sha256);
}

// Commits the caller's scope at the end, and with it whatever the caller did earlier in the same
// transaction.
std::pair<std::int64_t, std::string> upsert_project_file_row(storage::DbScope& scope, UserId user_id,
                                                             ProjectId project_id, const std::string& filename,
                                                             const std::string& stored_path, std::int64_t size_bytes,
                                                             const std::string& sha256) {
    // The order decides which row survives if a name has several: with ids 3 and 7, row 3 is
    // updated and row 7 deleted.
    const pqxx::result rows = scope.exec(
        "SELECT id, stored_path FROM project_files WHERE project_id = $1 AND user_id = $2 AND filename = $3 "
        "ORDER BY id",
        project_id, user_id, filename);
    std::int64_t id = 0;
    // Stays empty for a new row and when the path is unchanged; in the latter case the old path is
    // where the new copy lies, and deleting it would lose the upload.
    std::string earlier_copy;
    if (rows.empty()) {
        id = scope
                 .exec(
                     "INSERT INTO project_files (project_id, user_id, filename, stored_path, size_bytes, sha256) "
                     "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                     project_id, user_id, filename, stored_path, size_bytes, sha256)[0][0]
                 .as<std::int64_t>();
    } else {
        id = rows[0][0].as<std::int64_t>();
        const std::string previous = field_text(rows[0][1]);
        if (previous != stored_path) {
            earlier_copy = previous;
        }
        // New bytes: a failed ingestion of the old ones is forgotten, and the file tried afresh.
        scope.exec(
            "UPDATE project_files SET stored_path = $1, size_bytes = $2, sha256 = $3, ingest_failures = 0, "
            "ingest_error = NULL, ingest_retry_at = NULL WHERE id = $4",
            stored_path, size_bytes, sha256, id);
        scope.exec("DELETE FROM project_files WHERE project_id = $1 AND user_id = $2 AND filename = $3 AND id <> $4",
                   project_id, user_id, filename, id);
    }
    scope.commit();
    return {id, earlier_copy};
}

}  // namespace irvo::knowledge
