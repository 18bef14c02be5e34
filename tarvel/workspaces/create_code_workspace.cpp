#include <exception>

#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "tarvel/wsmemory/wsmemory.h"
#include "common/db/db_scope.h"
#include "common/http/http_error.h"
#include "common/failure/failure.h"
#include "common/log.h"

namespace irvo::workspaces {
Json create_code_workspace(const Json& payload) {
    require_code_pack();
    const std::string title = workspace_title(payload);
    const std::string root_path = payload_text(payload, {"root_path"});
    if (root_path.empty()) throw HttpError(400, "root_path is required");
    refuse_nul_argument(root_path, "root_path");
    // A relative root would name a different folder for every working folder of the server.
    if (!root_path.starts_with('/')) throw HttpError(400, "root_path must be an absolute path");

    const UserId user_id = storage::ensure_local_user_id();
    Json workspace;
    {
        storage::DbScope scope = storage::db();
        const pqxx::result rows = scope.exec(
            "INSERT INTO workspaces (user_id, title, root_path) VALUES ($1, $2, $3) "
            "RETURNING id, title, root_path, created_at, updated_at",
            user_id, title, root_path);
        scope.commit();
        workspace = workspace_record(rows[0]);
        // Made here too: the index below makes it only once the root is known to be a folder.
        wsmemory::ensure_memory_row(scope, workspace["id"].get<std::int64_t>());
        scope.commit();
    }

    try {
        index_code_workspace(workspace["id"].get<std::int64_t>());
    } catch (const std::exception& error) {
        log_line("[WORKSPACE] Auto-index failed: " + error_text(error));
    }
    return Json{{"workspace", std::move(workspace)}};
}

}  // namespace irvo::workspaces
