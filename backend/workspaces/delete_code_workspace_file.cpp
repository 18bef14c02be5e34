/*
 * Deletes one file of a code workspace. The pack, user, path and workspace checks come first and
 * throw on refusal; once the path is confined, a missing file, a directory or a system error comes
 * back as a failure answer. Success is logged and reported with the relative path.
 */
#include <system_error>

#include "backend/storage/storage.h"
#include "backend/workspaces/workspaces_internal.h"
#include "common/http/http_error.h"
#include "common/log.h"

namespace irvo::workspaces {
Json delete_code_workspace_file(std::int64_t workspace_id, const Json& payload) {
    require_code_pack();
    const std::int64_t user_id = storage::ensure_local_user_id();
    const std::string name = payload_text(payload, {"path", "file_path"});
    if (name.empty()) throw HttpError(400, "path is required");
    const GuardedWorkspace workspace = require_workspace(workspace_id, user_id);
    // What the path leads to must lie inside the root; the entry removed is the path itself, so a
    // link goes, never its target.
    const WorkspacePath target = confine_workspace_path(workspace, name);
    // Keep leaves a link at the end of the path unresolved, so this is the entry to remove, while
    // target stands for what it leads to.
    const WorkspacePath entry = confine_workspace_path(workspace, name, FinalLink::Keep);
    const std::string& relative = entry.relative;

    try {
        // The type is that of the target, so a link to a directory is refused just like the
        // directory itself.
        const std::optional<std::filesystem::file_type> type = confined_entry_type(target.confined);
        if (!type) return failure("File not found: " + relative);
        if (*type == std::filesystem::file_type::directory) return failure("Cannot delete directory: " + relative);
        remove_confined_file(entry.confined);
    } catch (const std::system_error& error) {
        // Covers errors from both the type lookup and the removal; the HttpErrors of the path
        // checks above arise outside this block.
        return failure("Delete failed: " + os_error_repr(error));
    }
    log_line("[CODE PACK] Deleted file: " + relative);
    return Json{{"ok", true}, {"workspace_id", workspace_id}, {"path", relative}, {"deleted", true}};
}

}  // namespace irvo::workspaces
