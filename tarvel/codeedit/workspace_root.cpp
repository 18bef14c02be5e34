/*
 * Looks up a workspace's root path for its owner.
 */
#include "tarvel/codeedit/codeedit.h"
#include "tarvel/storage/storage.h"

namespace irvo::codeedit {

std::string workspace_root(std::int64_t ws_id, std::int64_t uid) {
    storage::DbScope scope = storage::db();
    const pqxx::result rows = scope.exec("SELECT root_path FROM workspaces WHERE id = $1::bigint AND user_id = $2 LIMIT 1",
                                         ws_id, uid);
    // An unknown id, another user's workspace and a null path all give the same empty string.
    if (rows.empty() || rows[0][0].is_null()) return "";
    return rows[0][0].as<std::string>();
}

}  // namespace irvo::codeedit
