#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/projects/project_place.h"
#include "tarvel/projects/project_store.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/http/http_error.h"

namespace irvo::projects {

Json api_unarchive_project(std::int64_t project_id) {
    const UserId user_id = storage::ensure_local_user_id();
    if (!project_in_state(user_id, ProjectId{project_id}, true)) {
        throw HttpError(404, "Archived project not found");
    }

    // archived/<id> comes back only to a free place; otherwise, and for a stamped archive folder,
    // the folder stays where it is and root_dir keeps naming it, so the project still lies whole
    // in one folder (uploads and a later archive follow root_dir). The place it comes back to is
    // stored with the project's return, in one transaction.
    const ProjectPlace place = project_place(project_id);
    const bool restored = move_project_folder(
        user_id, ProjectId{project_id}, true, [](storage::DbScope&) {},
        [&](storage::DbScope& scope) -> std::optional<MovedFolder> {
            // Only the project's own folder comes back: one that root_dir names elsewhere (a
            // stamped name) stays, and so does whatever else lies at archived/<id>.
            if (knowledge::project_folder(scope, user_id, ProjectId{project_id}) !=
                place.parent / services::kArchivedProjectsFolder / place.name) {
                return std::nullopt;
            }
            return writing_projects_folder("The project stays archived.", [&]() -> std::optional<MovedFolder> {
                // Only a folder that is not there leaves nothing to bring back; one that cannot be
                // looked at (its parent a file, no right to search it, an I/O error) keeps the
                // project archived, with the cause.
                const std::filesystem::path archived = place.archive() / place.name;
                struct stat info {};
                if (::lstat(archived.c_str(), &info) != 0) {
                    const int error = errno;
                    if (error == ENOENT) return std::nullopt;
                    throw std::system_error(error, std::generic_category(), "cannot look at " + archived.string());
                }
                FolderHandle archive = place.open_archive();
                FolderHandle parent = place.open_parent();
                if (!move_entry_no_replace(archive, place.name, parent, place.name)) return std::nullopt;
                return MovedFolder{std::move(archive), place.name, place.archive() / place.name,
                                   std::move(parent), place.name, place.folder()};
            });
        },
        [&](storage::DbScope& scope) {
            scope.exec("UPDATE projects SET archived_at = NULL, updated_at = NOW() WHERE id = $1 AND user_id = $2",
                       project_id, user_id);
        });
    if (!restored) {
        throw HttpError(404, "Archived project not found");
    }
    return {{"ok", true}};
}

}  // namespace irvo::projects
