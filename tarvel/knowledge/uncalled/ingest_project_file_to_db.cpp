#include "tarvel/knowledge/uncalled/uncalled.h"

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"

namespace irvo::knowledge {

IngestionResult ingest_project_file_to_db(storage::DbScope& con, UserId user_id, ProjectId project_id,
                                          std::int64_t project_file_id, const std::filesystem::path& file_path,
                                          std::string_view filename) {
    // Everything slow comes first, before the database is touched: the file, its text and the
    // cloud's embeddings. Then the file's rows, in one short transaction.
    const PreparedIngestion prepared = prepare_ingestion(file_path, filename);
    return store_ingestion(con, user_id, project_id, project_file_id, prepared);
}

}  // namespace irvo::knowledge
