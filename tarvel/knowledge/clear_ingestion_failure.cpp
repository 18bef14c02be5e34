/*
 * Removes the traces of a failed ingestion from a file's registration and from its index row, then
 * commits the caller's scope.
 */
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"

namespace irvo::knowledge {

void clear_ingestion_failure(storage::DbScope& scope, std::int64_t project_file_id) {
    // The extra conditions leave a row with nothing to clear unwritten.
    scope.exec(
        "UPDATE project_files SET ingest_failures = 0, ingest_error = NULL, ingest_retry_at = NULL "
        "WHERE id = $1 AND (ingest_failures <> 0 OR ingest_error IS NOT NULL OR ingest_retry_at IS NOT NULL)",
        project_file_id);
    scope.exec(
        "UPDATE project_file_index i SET metadata = i.metadata - 'ingestion' FROM project_files f "
        "WHERE f.id = $1 AND i.project_id = f.project_id AND i.user_id = f.user_id "
        "AND i.path = '/' || f.filename AND i.metadata ? 'ingestion'",
        project_file_id);
    // Earlier uncommitted work in the same scope is committed along with this.
    scope.commit();
}

}  // namespace irvo::knowledge
