#include <exception>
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
    const std::filesystem::path folder = project_copy_folder(scope, user_id, project_id);
    scope.commit();  // no transaction stays open while the copy is written
    // The bytes first: a registration names a whole copy, or none at all.
    Registration registration;
    std::filesystem::path copy;
    try {
        copy = write_project_copy(folder / filename, bytes);
    } catch (const std::exception&) {
        registration.copy_failure = std::current_exception();
        copy = core::settings().PROJECTS_ROOT / folder / filename;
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
