#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "tarvel/projects/project_place.h"
#include "tarvel/projects/project_store.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/http/http_error.h"
#include "common/text/english_dates.h"
#include "common/text/iso_time.h"

namespace irvo::projects {
namespace {

bool entry_exists(const FolderHandle& folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Moves the project folder into the archive folder, under archived/<id> or, when that is taken,
// archived/<id>_<UTC stamp>; answers the new path. Nothing that is already there is replaced.
std::filesystem::path move_to_archive(const ProjectPlace& place, const FolderHandle& parent) {
    const FolderHandle archive = place.open_archive();
    if (move_entry_no_replace(parent, place.name, archive, place.name)) {
        return place.archive() / place.name;
    }
    const std::string stamped =
        place.name + "_" + format_time("%Y%m%d%H%M%S", utc_tm(std::chrono::system_clock::now()));
    if (move_entry_no_replace(parent, place.name, archive, stamped)) {
        return place.archive() / stamped;
    }
    throw std::runtime_error("cannot archive " + place.folder().string() + ": " + (place.archive() / stamped).string() +
                             " already exists");
}

}  // namespace

Json api_archive_project(std::int64_t project_id) {
    const UserId user_id = storage::ensure_local_user_id();
    if (!project_in_state(user_id, ProjectId{project_id}, false)) {
        throw HttpError(404, "Project not found");
    }
    const ProjectPlace place = project_place(project_id);
    const FolderHandle parent = place.open_parent();
    place.open_archive();  // made whether or not anything moves
    // The conversations leave the project together with its archiving, in the transaction that
    // records where the folder went: an archive that fails on the way leaves the project active
    // with its conversations.
    move_project_folder(
        user_id, ProjectId{project_id}, place.folder(),
        [&]() -> std::optional<std::filesystem::path> {
            if (!entry_exists(parent, place.name)) return {};
            return move_to_archive(place, parent);
        },
        [&](storage::DbScope& scope) {
            scope.exec("UPDATE conversations SET project_id = NULL WHERE user_id = $1 AND project_id = $2", user_id,
                       project_id);
            scope.exec("UPDATE projects SET archived_at = NOW(), updated_at = NOW() WHERE id = $1 AND user_id = $2",
                       project_id, user_id);
        });
    return {{"ok", true}};
}

}  // namespace irvo::projects
