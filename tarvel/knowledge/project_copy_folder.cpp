/*
 * Locates the "index" folder inside a project's folder, following project_folder for archived
 * projects too.
 */
#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"

namespace irvo::knowledge {

std::filesystem::path project_copy_folder(UserId user_id, ProjectId project_id) {
    storage::DbScope scope = storage::db();
    return project_copy_folder(scope, user_id, project_id);
}

// Reads through the caller's scope, so the lookup sees that transaction's own changes.
std::filesystem::path project_copy_folder(storage::DbScope& scope, UserId user_id, ProjectId project_id) {
    return project_folder(scope, user_id, project_id) / "index";
}

}  // namespace irvo::knowledge
