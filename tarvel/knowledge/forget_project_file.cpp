#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"

namespace irvo::knowledge {

void forget_project_file(UserId user_id, ProjectId project_id, const std::string& filename) {
    pqxx::result removed;
    {
        storage::DbScope scope = storage::db();
        // The extract, chunks, embeddings and summary go with the row (ON DELETE CASCADE).
        removed = scope.exec(
            "DELETE FROM project_files WHERE project_id = $1 AND user_id = $2 AND filename = $3 RETURNING stored_path",
            project_id, user_id, filename);
        scope.commit();
    }
    for (const pqxx::row& row : removed) {
        remove_project_copy(field_text(row[0]));
    }
}

}  // namespace irvo::knowledge
