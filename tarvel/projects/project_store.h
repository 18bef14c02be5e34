#pragma once

// What the project and project file routes share: the name rule, the project record and the
// project check.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pqxx/types>

#include "common/failure/failure.h"
#include "common/files/files.h"
#include "common/http/http_error.h"
#include "common/json/json.h"
#include "tarvel/storage/storage.h"

namespace irvo::projects {

// Characters the `name` column holds.
inline constexpr std::size_t kMaxProjectNameChars = 255;

// {"id", "name", "root_dir", "created_at", "updated_at"} of a projects row holding those columns.
Json project_record(const pqxx::row& row);

// Whether project `project_id` of `user_id` exists and is archived (`archived`) or active: on a
// connection of its own, or through `scope` (in its open transaction or a new one, left open).
bool project_in_state(UserId user_id, ProjectId project_id, bool archived);
bool project_in_state(storage::DbScope& scope, UserId user_id, ProjectId project_id, bool archived);

// What a client is told of `failure`, a failed change to the projects folder, whose `outcome` is
// told after its cause (unwritten_answer): 507 "no space left on the disk" for a full disk,
// otherwise 500 "The projects folder could not be written: <why>. <outcome>". The cause is logged
// too, as the route answers it with no failure of its own.
HttpError projects_folder_unwritten(std::string_view outcome, const std::exception& failure);

// Runs `write`, a change to the projects folder (folders made or opened, a folder moved, a file
// placed), and answers what it answers. Its failure is told as projects_folder_unwritten tells it;
// an HttpError passes as it is.
template <class Write>
decltype(auto) writing_projects_folder(std::string_view outcome, Write&& write) {
    try {
        return write();
    } catch (const HttpError&) {
        throw;
    } catch (const std::exception& failure) {
        throw projects_folder_unwritten(outcome, failure);
    }
}

// A project folder that moved below PROJECTS_ROOT: the open folders that held it before and hold
// it now, with its names in them, and its paths before and after.
struct MovedFolder {
    FolderHandle from_folder;
    std::string from_name;
    std::filesystem::path from;
    FolderHandle to_folder;
    std::string to_name;
    std::filesystem::path to;
};

// Moves project `project_id`'s folder and stores where it went, in one transaction:
// 1. `detach` writes the rows that may wait for other transactions (a conversation held while a
//    message of it is stored), before anything is held or moved;
// 2. the project's registrations are held (knowledge::hold_project_registrations), and when the
//    project is no longer archived (`archived`) or active, nothing changes and false is answered;
// 3. `move` moves the folder (it reads where the folder lies through the scope) and answers how it
//    went (nothing when it did not move); that place is stored as the project's root_dir, the
//    registered copies of its files (knowledge store) are recorded there, and `state` writes the
//    project's new state (archived or not).
// A failure after the move puts the folder back before it passes on (not when the connection was
// lost during the commit, which may have stored the move). So no reader sees the folder's place
// apart from the state, no upload puts a copy into a folder that is moving, the folder moves
// only once the conversations are written, and a failed archive or restore leaves the folder
// where root_dir names it.
bool move_project_folder(UserId user_id, ProjectId project_id, bool archived,
                         const std::function<void(storage::DbScope&)>& detach,
                         const std::function<std::optional<MovedFolder>(storage::DbScope&)>& move,
                         const std::function<void(storage::DbScope&)>& state);

// The local user's id, once project `project_id` (archived or not) is known to be theirs.
// Throws HttpError 404 "Project not found" otherwise.
UserId require_project(std::int64_t project_id);
// The same read through `scope` (no transaction open), whose transaction it ends: an upload's
// one connection serves its checks as well.
UserId require_project(storage::DbScope& scope, std::int64_t project_id);

// The metadata key that keeps the whole name a project file was uploaded under, as
// sent_name_text writes it.
inline constexpr const char* kUploadNameKey = "upload_name";

// The name an upload sent as `sent_name` (the whole name the client sent, folder parts
// included) is stored under in project `project_id`. An earlier upload of the very same sent name
// (compared byte for byte through sent_name_text) is replaced wherever it lies: the path
// `own_held_path` of one whose row is still being written (UploadsInFlight::HeldPaths::own),
// else the row recorded with that name. Otherwise its safe name, unless a row of the project
// holds that name for a file uploaded under another name that cleans to the same one (another
// folder, another character lost in cleaning: bytes that are not UTF-8, a NUL, blanks); then the
// first "<stem>_<n><extension>" (n = 2, 3, ..., kMaxNumberedNames; cut by fit_file_name) that is free. So a
// second upload of one file replaces the first, and two files never replace each other because
// their names lost their folders or characters in cleaning. An upload without a name of its own
// (is_nameless) replaces nothing and takes the first free name. A row stored before upload names
// were recorded holds its own safe name for every name that cleans to it. HttpError 409 when all
// the names are taken. The paths in `held_paths` (those of uploads of other names whose rows are
// being written, UploadsInFlight::HeldPaths::others) are taken as well. Reads through `scope`, in
// its open transaction or a new one. The caller holds the project's upload lock.
std::string upload_file_name(storage::DbScope& scope, UserId user_id, ProjectId project_id,
                             const std::string& sent_name, const std::vector<std::string>& held_paths,
                             const std::optional<std::string>& own_held_path = std::nullopt);

}  // namespace irvo::projects
