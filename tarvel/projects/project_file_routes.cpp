// The project file routes over the project-file index service.

#include <exception>
#include <optional>
#include <utility>

#include "tarvel/knowledge/knowledge.h"
#include "common/db/db_scope.h"
#include "common/keyed_locks.h"
#include "tarvel/core/core.h"
#include "tarvel/projects/project_store.h"
#include "tarvel/storage/storage.h"
#include "tarvel/projects/projects.h"
#include "tarvel/projects/uploads_in_flight.h"
#include "common/http/http_error.h"
#include "common/http/request.h"
#include "common/failure/failure.h"
#include "common/files/files.h"
#include "common/log.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::projects {
namespace {

const DbFunc db_func = storage::db;

// Uploads to one project choose their names and take them (a hold in uploads_in_flight until the
// index row is written) one at a time, so that two uploads whose names clean to the same one never
// both find it free. Each project has its own lock; its holder already has its connection, and it
// is never held while a connection is opened, a text is extracted, a row is written or a copy is
// written.
KeyedLocks<std::int64_t>& project_upload_locks() {
    static KeyedLocks<std::int64_t> locks;
    return locks;
}

// Uploads of one name to one project store their index rows and copies in the order they took the
// name, so the copies end as the index row does. A place in this line is taken before the
// project's lock is let go, and waited for after.
KeyedLocks<std::pair<std::int64_t, std::string>>& upload_name_locks() {
    static KeyedLocks<std::pair<std::int64_t, std::string>> locks;
    return locks;
}

}  // namespace

Json api_list_project_files(std::int64_t project_id) {
    const UserId user_id = require_project(project_id);
    return {{"ok", true}, {"files", services::list_project_files(db_func, user_id, ProjectId{project_id})}};
}

Json api_upload_project_file(std::int64_t project_id, const UploadedFile& file) {
    // One connection serves the whole upload: the checks, the name, the row and the registration.
    storage::DbScope scope = storage::db();
    const UserId user_id = require_project(scope, project_id);
    if (file.size > kProjectUploadLimitBytes) {
        throw PayloadTooLarge(kProjectUploadLimitBytes);
    }
    // The request's own file, read in place: hashing, extraction and the copies take their bytes
    // from there.
    const MappedFile upload(file.path());
    const std::string_view bytes = upload.bytes();
    if (bytes.size() > kProjectUploadLimitBytes) {
        throw PayloadTooLarge(kProjectUploadLimitBytes);
    }
    // The slow parts first, before the name is chosen: the text, and an audio or video file's
    // bytes under a hidden name in the projects root, which holds every project folder.
    // The whole name the client sent, folders included ("docs/readme.txt" from a folder upload):
    // it tells the file apart from others whose names clean to the same one.
    const std::string& sent_name = file.sent_name;
    const std::string safe_name = safe_filename(sent_name);
    const services::ProjectFileExtract extract =
        services::extract_project_file(safe_name, bytes, Json{{kUploadNameKey, sent_name_text(sent_name)}});
    std::optional<StagedFile> media;
    const std::filesystem::path& projects_root = core::settings().PROJECTS_ROOT;
    // Nothing is stored before the copy is placed: a copy that cannot be written stores nothing.
    constexpr std::string_view kNothingStored = "Nothing was stored.";
    if (services::is_media_file_name(safe_name)) {
        writing_projects_folder(kNothingStored,
                                [&] { media.emplace(make_folders_nofollow(projects_root, {}), bytes); });
    }

    std::optional<std::string> stored_path;
    Json record;
    std::optional<KeyedLocks<std::pair<std::int64_t, std::string>>::Place> name_place;
    std::optional<UploadsInFlight::Hold> name_hold;
    std::string name;
    {
        auto project_turn = project_upload_locks().lock(project_id);
        const UploadsInFlight::HeldPaths held = uploads_in_flight().held_paths(project_id, sent_name);
        name = upload_file_name(scope, user_id, ProjectId{project_id}, sent_name, held.others, held.own);
        scope.commit();
        name_hold.emplace(uploads_in_flight().hold(project_id, "/" + name, sent_name));
        name_place.emplace(upload_name_locks().place({project_id, name}));
    }
    const auto name_turn = name_place->wait();
    if (media) {
        // The media folder is read from root_dir and the copy put into it while the project's
        // registrations are held, as an archive or restore holds them while it moves the folder:
        // the copy goes into the project's folder wherever that lies (archived or not) and moves
        // with it after.
        knowledge::run_upload_copy_hook(name);
        knowledge::hold_project_registrations(scope, user_id, ProjectId{project_id});
        const std::filesystem::path folder = knowledge::project_folder(scope, user_id, ProjectId{project_id}) / "media";
        stored_path = writing_projects_folder(kNothingStored, [&] {
            return media->place(make_folders_nofollow(projects_root, folder), name).string();
        });
        scope.commit();
    }
    record = services::store_project_file(scope, user_id, ProjectId{project_id}, name, extract);
    name_hold.reset();

    if (stored_path) {
        record["stored_path"] = *stored_path;
    } else {
        // Registered in the knowledge store and ingested in the background; a copy that cannot be
        // written there shows as a failed ingestion, tried again like one.
        knowledge::project_file_ingestion().register_upload(scope, user_id, ProjectId{project_id}, name, bytes,
                                                            extract.sha256);
    }
    return {{"ok", true}, {"file", std::move(record)}};
}

Json api_get_project_file(std::int64_t project_id, std::int64_t file_id) {
    const UserId user_id = require_project(project_id);
    Json file = services::get_project_file(db_func, user_id, ProjectId{project_id}, file_id);
    if (file.is_null()) {
        throw HttpError(404, "File not found");
    }
    return {{"ok", true}, {"file", std::move(file)}};
}

Json api_delete_project_file(std::int64_t project_id, std::int64_t file_id) {
    const UserId user_id = require_project(project_id);
    const Json file = services::get_project_file(db_func, user_id, ProjectId{project_id}, file_id);
    if (file.is_null()) {
        throw HttpError(404, "File not found");
    }
    const Json filename_value = json_value_or(file, "filename", "");
    const std::string filename = filename_value.is_string() ? filename_value.get<std::string>() : "";
    const bool upload = !filename.empty() && json_value_or(file, "path", "") == Json("/" + filename);
    // An upload of the same name is stored whole, its index row and its registration, before this
    // delete or after it, never in between: a delete that forgot the registration of a new
    // version would leave it listed and never ingested.
    std::optional<KeyedLocks<std::pair<std::int64_t, std::string>>::Held> name_turn;
    if (upload) {
        name_turn.emplace(upload_name_locks().lock({project_id, filename}));
    }
    if (!services::delete_project_file(db_func, user_id, ProjectId{project_id}, file_id)) {
        throw HttpError(404, "File not found");
    }
    // An upload ("/" + its name) goes from the knowledge store too; should that fail, the next
    // start forgets it.
    if (upload) {
        try {
            knowledge::forget_project_file(user_id, ProjectId{project_id}, filename);
        } catch (const std::exception& failure) {
            log_line("[PROJECT INGEST] failed to forget " + filename + " " + debug_text(failure));
        }
    }
    return {{"ok", true}, {"deleted", file_id}};
}

}  // namespace irvo::projects
