#include <exception>
#include <optional>
#include <stdexcept>

#include "tarvel/core/core.h"
#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"
#include "common/files/files.h"

namespace irvo::knowledge {

Registration register_project_file_bytes(storage::DbScope& scope, UserId user_id, ProjectId project_id,
                                         const std::string& filename, std::string_view bytes,
                                         const std::string& sha256) {
    if (!is_plain_file_name(filename)) {
        throw std::invalid_argument("not a plain file name: " + filename);
    }
    const std::filesystem::path& root = core::settings().PROJECTS_ROOT;
    scope.commit();  // no transaction stays open while the bytes are written
    // The bytes first, written ahead in the projects root, which holds every project folder: a
    // registration names a whole copy, or none at all.
    Registration registration;
    std::optional<StagedFile> staged;
    try {
        staged.emplace(make_folders_nofollow(root, {}), bytes);
    } catch (const std::exception&) {
        registration.copy_failure = std::current_exception();
    }
    run_upload_copy_hook(filename);
    // The folder is read, the copy put into it and its path stored in one transaction that holds
    // the project's registrations: an archive or restore moves the folder before it or after it,
    // and then the copy with it.
    hold_project_registrations(scope, user_id, project_id);
    const std::filesystem::path folder = project_copy_folder(scope, user_id, project_id);
    const std::filesystem::path copy = root / folder / filename;
    if (staged) {
        try {
            staged->place(make_folders_nofollow(root, folder), filename);
        } catch (const std::exception&) {
            registration.copy_failure = std::current_exception();
        }
    }
    const auto [id, earlier_copy] = upsert_project_file_row(scope, user_id, project_id, filename, copy.string(),
                                                            static_cast<std::int64_t>(bytes.size()), sha256);
    registration.id = id;
    if (!earlier_copy.empty()) {
        remove_project_copy(earlier_copy);
    }
    if (registration.copy_failure) {
        // What lies there is an earlier version, which the registration no longer names.
        remove_project_copy(copy.string());
    }
    return registration;
}

}  // namespace irvo::knowledge
