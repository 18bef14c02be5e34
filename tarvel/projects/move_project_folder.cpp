#include "tarvel/knowledge/knowledge.h"
#include "tarvel/projects/project_store.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::projects {

void move_project_folder(UserId user_id, ProjectId project_id, const std::filesystem::path& from,
                         const std::function<std::optional<std::filesystem::path>()>& move,
                         const std::function<void(storage::DbScope&)>& state) {
    storage::DbScope scope = storage::db();
    // Held from before the folder moves until its new paths are committed: an ingestion that read
    // a file meanwhile waits for them and reads the file again where it went, and an upload puts
    // its copy into the folder before it moves or after it moved, where root_dir then names it.
    knowledge::hold_project_registrations(scope, user_id, project_id);
    if (const std::optional<std::filesystem::path> to = move()) {
        scope.exec("UPDATE projects SET root_dir = $1 WHERE id = $2 AND user_id = $3", to->string(), project_id,
                   user_id);
        knowledge::move_project_file_paths(scope, user_id, project_id, from, *to);
    }
    state(scope);
    scope.commit();
}

}  // namespace irvo::projects
