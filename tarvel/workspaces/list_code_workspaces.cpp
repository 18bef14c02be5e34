/*
 * Answers with the local user's workspaces, the most recently updated first and the higher id
 * first among equal times. Archived ones are included, as the query does not filter on
 * archived_at; without workspaces the list is empty.
 */
#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/db/db_scope.h"

namespace irvo::workspaces {

Json list_code_workspaces() {
    require_code_pack();
    const UserId user_id = storage::ensure_local_user_id();
    storage::DbScope scope = storage::db();
    const pqxx::result rows = scope.exec(
        "SELECT id, title, root_path, created_at, updated_at, archived_at FROM workspaces WHERE user_id = $1 "
        "ORDER BY updated_at DESC, id DESC",
        user_id);
    Json workspaces = Json::array();
    for (const auto& row : rows) workspaces.push_back(workspace_record(row));
    return Json{{"workspaces", std::move(workspaces)}};
}

}  // namespace irvo::workspaces
