/*
 * Counts a workspace's rows in the file index, leaving out staged ones.
 */
#include "tarvel/storage/storage.h"
#include "tarvel/turn/code_pack.h"
#include "common/db/db_scope.h"

namespace irvo::turn {

std::int64_t indexed_file_count(std::int64_t workspace_id) {
    storage::DbScope scope = storage::db();
    const pqxx::result rows = scope.exec(
        "SELECT COUNT(*) AS n FROM workspace_file_index WHERE workspace_id = $1 AND NOT staged", workspace_id);
    // COUNT(*) yields a row even when nothing matches, so an unindexed workspace reads 0 from it.
    return rows.empty() ? 0 : rows[0]["n"].as<std::int64_t>();
}

}  // namespace irvo::turn
