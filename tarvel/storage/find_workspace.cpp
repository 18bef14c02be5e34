/*
 * Looks up a workspace's id and root path for its owner; the overload without a scope opens one of
 * its own and passes it on.
 */
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::storage {

std::optional<WorkspaceRow> find_workspace(UserId user_id, WorkspaceId workspace_id) {
    DbScope scope = db();
    return find_workspace(scope, user_id, workspace_id);
}

std::optional<WorkspaceRow> find_workspace(DbScope& scope, UserId user_id, WorkspaceId workspace_id) {
    const pqxx::result rows = scope.exec(
        "SELECT id, root_path FROM workspaces WHERE id = $1::bigint AND user_id = $2 LIMIT 1", workspace_id, user_id);
    // Another user's workspace gives nullopt just as an unknown id does, so callers can't tell the
    // two apart.
    if (rows.empty()) return std::nullopt;
    return WorkspaceRow{rows[0]["id"].as<std::int64_t>(), rows[0]["root_path"].as<std::string>()};
}

}  // namespace irvo::storage
