#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "tarvel/core/core.h"
#include "tarvel/knowledge/knowledge.h"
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

// The folder that holds `folder` (a path of plain names below `root`), opened from `root` without
// following a link below it; nothing when it is missing or no folder.
std::optional<FolderHandle> open_holder(const std::filesystem::path& root, const std::filesystem::path& folder) {
    const UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) {
        throw std::system_error(errno, std::generic_category(), "cannot open folder " + root.string());
    }
    std::optional<UniqueFd> holder = open_beneath(root_fd, folder.parent_path().string());
    if (!holder || !is_folder(*holder)) return std::nullopt;
    return FolderHandle(std::move(*holder), folder.has_parent_path() ? root / folder.parent_path() : root);
}

// Moves the entry `name` of `from_folder` (the project folder at `from`) into the archive
// folder, under archived/<id> or, when that is taken, archived/<id>_<UTC stamp>. Nothing that is
// already there is replaced.
MovedFolder move_to_archive(const ProjectPlace& place, FolderHandle from_folder, const std::string& name,
                            const std::filesystem::path& from) {
    FolderHandle archive = place.open_archive();
    std::string to_name = place.name;
    if (!move_entry_no_replace(from_folder, name, archive, to_name)) {
        to_name = place.name + "_" + format_time("%Y%m%d%H%M%S", utc_tm(std::chrono::system_clock::now()));
        if (!move_entry_no_replace(from_folder, name, archive, to_name)) {
            throw std::runtime_error("cannot archive " + from.string() + ": " + (place.archive() / to_name).string() +
                                     " already exists");
        }
    }
    const std::filesystem::path to = place.archive() / to_name;
    return MovedFolder{std::move(from_folder), name, from, std::move(archive), to_name, to};
}

}  // namespace

Json api_archive_project(std::int64_t project_id) {
    const UserId user_id = storage::ensure_local_user_id();
    if (!project_in_state(user_id, ProjectId{project_id}, false)) {
        throw HttpError(404, "Project not found");
    }
    constexpr std::string_view kStaysActive = "The project stays active.";
    const ProjectPlace place = project_place(project_id);
    writing_projects_folder(kStaysActive, [&] { place.open_archive(); });  // made whether or not anything moves
    // The conversations leave the project together with its archiving, in the transaction that
    // records where the folder went: an archive that fails on the way leaves the project active
    // with its conversations. They are detached before the folder moves, as a message being
    // stored may hold its conversation meanwhile.
    const auto detach_conversations = [&](storage::DbScope& scope) {
        scope.exec("UPDATE conversations SET project_id = NULL WHERE user_id = $1 AND project_id = $2", user_id,
                   project_id);
    };
    const bool archived = move_project_folder(
        user_id, ProjectId{project_id}, false,
        detach_conversations,
        [&](storage::DbScope& scope) -> std::optional<MovedFolder> {
            // The folder goes from where root_dir names it, read while the registrations are held.
            const std::filesystem::path& root = core::settings().PROJECTS_ROOT;
            const std::filesystem::path folder = knowledge::project_folder(scope, user_id, ProjectId{project_id});
            return writing_projects_folder(kStaysActive, [&]() -> std::optional<MovedFolder> {
                std::optional<FolderHandle> holder = open_holder(root, folder);
                const std::string name = folder.filename().string();
                if (!holder || !entry_exists(*holder, name)) return std::nullopt;
                return move_to_archive(place, std::move(*holder), name, root / folder);
            });
        },
        [&](storage::DbScope& scope) {
            // A conversation put into the project while the archive waited leaves it too.
            detach_conversations(scope);
            scope.exec("UPDATE projects SET archived_at = NOW(), updated_at = NOW() WHERE id = $1 AND user_id = $2",
                       project_id, user_id);
        });
    if (!archived) {
        throw HttpError(404, "Project not found");
    }
    return {{"ok", true}};
}

}  // namespace irvo::projects
