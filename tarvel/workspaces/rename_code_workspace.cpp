/*
 * Changes a workspace's title and answers with the updated record. The pack and the title are
 * checked before the database is opened.
 */
#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/db/db_scope.h"

namespace irvo::workspaces {

Json rename_code_workspace(std::int64_t workspace_id, const Json& payload) {
    require_code_pack();
    const std::string title = workspace_title(payload);
    const UserId user_id = storage::ensure_local_user_id();
    storage::DbScope scope = storage::db();
    // The user id in the condition keeps one user from renaming another's workspace. When no row
    // matches, the answer holds a null workspace, not an error.
    const pqxx::result rows = scope.exec(
        "UPDATE workspaces SET title = $3, updated_at = NOW() WHERE id = $1::bigint AND user_id = $2 "
        "RETURNING id, title, root_path, created_at, updated_at, archived_at",
        workspace_id, user_id, title);
    scope.commit();
    return Json{{"workspace", rows.empty() ? Json() : workspace_record(rows[0])}};
}

}  // namespace irvo::workspaces
