#include <exception>

#include <pqxx/except>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/projects/project_store.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/failure/failure.h"
#include "common/log.h"

namespace irvo::projects {
namespace {

// Puts a folder that moved back where it was; a failure to do so is printed, never thrown: the
// failure that called for it passes on.
void put_back(const MovedFolder& moved) noexcept {
    try {
        if (move_entry_no_replace(moved.to_folder, moved.to_name, moved.from_folder, moved.from_name)) return;
        log_line("[PROJECTS] could not put the folder " + moved.to.string() + " back to " + moved.from.string() +
                 ": that place is taken");
    } catch (const std::exception& failure) {
        log_line("[PROJECTS] could not put the folder " + moved.to.string() + " back to " + moved.from.string() +
                 ": " + describe_failure(failure));
    } catch (...) {
        log_line("[PROJECTS] could not put the folder " + moved.to.string() + " back to " + moved.from.string());
    }
}

}  // namespace

bool move_project_folder(UserId user_id, ProjectId project_id, bool archived,
                         const std::function<void(storage::DbScope&)>& detach,
                         const std::function<std::optional<MovedFolder>(storage::DbScope&)>& move,
                         const std::function<void(storage::DbScope&)>& state) {
    storage::DbScope scope = storage::db();
    // Rows that other transactions may hold for a while are written first, before the folder
    // moves and before anything is held that uploads wait for.
    detach(scope);
    // Held from before the folder moves until its new paths are committed: an ingestion that read
    // a file meanwhile waits for them and reads the file again where it went, and an upload puts
    // its copy into the folder before it moves or after it moved, where root_dir then names it.
    knowledge::hold_project_registrations(scope, user_id, project_id);
    // Another archive or restore may have come first.
    if (!project_in_state(scope, user_id, project_id, archived)) return false;
    const std::optional<MovedFolder> moved = move(scope);
    bool committing = false;
    try {
        if (moved) {
            scope.exec("UPDATE projects SET root_dir = $1 WHERE id = $2 AND user_id = $3", moved->to.string(),
                       project_id, user_id);
            knowledge::move_project_file_paths(scope, user_id, project_id, moved->from, moved->to);
        }
        state(scope);
        committing = true;
        scope.commit();
    } catch (const pqxx::broken_connection&) {
        // Lost during the commit, the move may be stored: the folder stays where it went.
        if (moved && !committing) put_back(*moved);
        throw;
    } catch (...) {
        if (moved) put_back(*moved);
        throw;
    }
    return true;
}

}  // namespace irvo::projects
