#include "tarvel/knowledge/knowledge.h"
#include "tarvel/projects/project_store.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::projects {

void move_project_folder(UserId user_id, ProjectId project_id, const std::filesystem::path& from,
                         const std::function<std::optional<std::filesystem::path>()>& move) {
    storage::DbScope scope = storage::db();
    // Held from before the folder moves until its new paths are committed: an ingestion that read
    // a file meanwhile waits for them and reads the file again where it went.
    knowledge::hold_project_registrations(scope, user_id, project_id);
    const std::optional<std::filesystem::path> to = move();
    if (!to) {
        return;
    }
    scope.exec("UPDATE projects SET root_dir = $1 WHERE id = $2 AND user_id = $3", to->string(), project_id, user_id);
    knowledge::move_project_file_paths(scope, user_id, project_id, from, *to);
    scope.commit();
}

}  // namespace irvo::projects
