/*
 * Archives a workspace of the local user by stamping its row, which stays in the table. An unknown
 * id, another user's workspace or one already archived matches no row and is still answered with
 * ok.
 */
#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/db/db_scope.h"

namespace irvo::workspaces {

Json archive_code_workspace(std::int64_t workspace_id) {
    require_code_pack();
    const UserId user_id = storage::ensure_local_user_id();
    storage::DbScope scope = storage::db();
    scope.exec(
        "UPDATE workspaces SET archived_at = NOW(), updated_at = NOW() "
        "WHERE id = $1::bigint AND user_id = $2 AND archived_at IS NULL",
        workspace_id, user_id);
    scope.commit();
    return Json{{"ok", true}};
}

}  // namespace irvo::workspaces
