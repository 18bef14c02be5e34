#include <exception>
#include <stdexcept>
#include <system_error>

#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"
#include "common/sha256/sha256.h"

namespace irvo::knowledge {

bool copy_is_missing(const std::filesystem::path& copy) {
    std::error_code error;
    return std::filesystem::symlink_status(copy, error).type() == std::filesystem::file_type::not_found;
}

std::optional<std::filesystem::path> restore_project_copy(const RegisteredCopy& registered, UserId user_id,
                                                          ProjectId project_id, const std::string& filename) {
    pqxx::result rows;
    {
        storage::DbScope scope = storage::db();
        rows = scope.exec(
            "SELECT extracted_text FROM project_file_index WHERE project_id = $1 AND user_id = $2 AND path = '/' || $3",
            project_id, user_id, filename);
    }
    if (rows.empty()) {
        throw std::runtime_error("its copy is missing and its upload is gone");
    }
    const std::string text = field_text(rows[0][0]);

    // Written and recorded one registration at a time, and only while the registration still names
    // the missing copy: an upload that has written its own copy meanwhile keeps it, and a move of
    // the project's folder waits, so the copy lies in the folder it is recorded in.
    storage::DbScope scope = storage::db();
    hold_project_registrations(scope, user_id, project_id);
    const pqxx::result current =
        scope.exec("SELECT stored_path, sha256 FROM project_files WHERE id = $1", registered.id);
    const bool unchanged = !current.empty() && field_text(current[0][0]) == registered.stored_path &&
                           field_text(current[0][1]) == registered.sha256;
    if (!unchanged || !copy_is_missing(registered.path)) {
        scope.commit();
        return std::nullopt;
    }
    const std::filesystem::path copy = write_text_copy(scope, user_id, project_id, filename, text);
    try {
        scope.exec("UPDATE project_files SET stored_path = $1, size_bytes = $2, sha256 = $3 WHERE id = $4",
                   copy.string(), static_cast<std::int64_t>(text.size()), sha256_hex(text), registered.id);
        scope.commit();
    } catch (...) {
        remove_project_copy(copy.string());  // recorded nowhere
        throw;
    }
    return copy;
}

}  // namespace irvo::knowledge
