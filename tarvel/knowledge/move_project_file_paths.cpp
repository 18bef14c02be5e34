/*
 * Rewrites the stored paths of one project's files in the database when its folder changes place;
 * no file on disk is touched here.
 */
#include "tarvel/knowledge/knowledge.h"
#include "common/db/db_scope.h"

namespace irvo::knowledge {

void move_project_file_paths(storage::DbScope& con, UserId user_id, ProjectId project_id,
                             const std::filesystem::path& from, const std::filesystem::path& to) {
    // Whole folder names only: "/p/1/" never holds "/p/10/...".
    const std::string old_prefix = (from.lexically_normal() / "").string();
    const std::string new_prefix = (to.lexically_normal() / "").string();
    // From "/p/1" to "/q/1", "/p/1/a.txt" becomes "/q/1/a.txt"; rows outside the old folder stay
    // unchanged.
    con.exec(
        "UPDATE project_files SET stored_path = $1::text || substr(stored_path, length($2::text) + 1) "
        "WHERE project_id = $3 AND user_id = $4 AND starts_with(stored_path, $2::text)",
        new_prefix, old_prefix, project_id, user_id);
}

}  // namespace irvo::knowledge
