#include <system_error>

#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/http/http_error.h"
#include "common/log.h"

namespace irvo::workspaces {
Json delete_code_workspace_file(std::int64_t workspace_id, const Json& payload) {
    require_code_pack();
    const UserId user_id = storage::ensure_local_user_id();
    const std::string name = payload_text(payload, {"path", "file_path"});
    if (name.empty()) throw HttpError(400, "path is required");
    const GuardedWorkspace workspace = require_workspace(user_id, WorkspaceId{workspace_id});
    // The entry removed is the path itself: a link goes, never its target, wherever it points.
    const WorkspacePath entry = confine_workspace_path(workspace, name, FinalLink::Keep);
    const std::string& relative = entry.relative;

    try {
        std::optional<std::filesystem::file_type> type = confined_entry_type(entry.confined);
        if (type == std::filesystem::file_type::symlink) {
            // A link counts as what it leads to: nothing, a folder or a file. Only its kind is
            // looked at; nothing is read or changed through it.
            std::error_code error;
            const std::filesystem::file_status target = std::filesystem::status(entry.confined.full(), error);
            type = std::filesystem::exists(target) ? std::optional(target.type()) : std::nullopt;
        }
        if (!type) return failure("File not found: " + relative);
        if (*type == std::filesystem::file_type::directory) return failure("Cannot delete directory: " + relative);
        remove_confined_file(entry.confined);
    } catch (const std::system_error& error) {
        refuse_met_link(error);
        // The file went between the look and the removal (another delete of it, say).
        if (error.code() == std::errc::no_such_file_or_directory) return failure("File not found: " + relative);
        return failure("Delete failed: " + os_error_repr(error));
    }
    log_line("[CODE PACK] Deleted file: " + relative);
    return Json{{"ok", true}, {"workspace_id", workspace_id}, {"path", relative}, {"deleted", true}};
}

}  // namespace irvo::workspaces
