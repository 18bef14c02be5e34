/*
 * Looks up a user's workspace and proves its folder usable before handing it out. An unknown
 * workspace gives 404, and a root that does not resolve to a directory gives 400; the result
 * carries both the stored root and the resolved one.
 */
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/http/http_error.h"

namespace irvo::workspaces {

namespace {

GuardedWorkspace guarded(const std::optional<WorkspaceRow>& row) {
    if (!row) throw HttpError(404, "Workspace not found");
    std::optional<std::filesystem::path> real_root = real_root_folder(row->root_path);
    if (!real_root) throw HttpError(400, "root_path is not a directory: " + row->root_path);
    return GuardedWorkspace{row->id, row->root_path, std::move(*real_root)};
}

}  // namespace

GuardedWorkspace require_workspace(UserId user_id, WorkspaceId workspace_id) {
    return guarded(find_workspace(user_id, workspace_id));
}

// Runs the lookup on the caller's own scope, so it can share a transaction already open.
GuardedWorkspace require_workspace(DbScope& scope, UserId user_id, WorkspaceId workspace_id) {
    return guarded(storage::find_workspace(scope, user_id, workspace_id));
}

}  // namespace irvo::workspaces
