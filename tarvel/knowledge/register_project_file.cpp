/*
 * Registers an upload by writing its bytes into the project's folder and then inserting or
 * updating its row. The shorter overload opens a connection and hashes the bytes; the other does
 * the work on the caller's scope and commits it along the way. A failed write throws before the
 * row is touched.
 */
#include <stdexcept>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/files/files.h"
#include "common/sha256/sha256.h"

namespace irvo::knowledge {

std::int64_t register_project_file(UserId user_id, ProjectId project_id, const std::string& filename,
                                   std::string_view bytes) {
    storage::DbScope scope = storage::db();
    return register_project_file(scope, user_id, project_id, filename, bytes, sha256_hex(bytes));
}

std::int64_t register_project_file(storage::DbScope& scope, UserId user_id, ProjectId project_id,
                                   const std::string& filename, std::string_view bytes, const std::string& sha256) {
    if (!is_plain_file_name(filename)) {
        throw std::invalid_argument("not a plain file name: " + filename);
    }
    const std::filesystem::path folder = project_copy_folder(scope, user_id, project_id);
    scope.commit();  // no transaction stays open while the copy is written
    // The bytes first: a registration always names a whole copy.
    const std::filesystem::path copy = write_project_copy(folder / filename, bytes);
    const auto [id, earlier_copy] = upsert_project_file_row(scope, user_id, project_id, filename, copy.string(),
                                                            static_cast<std::int64_t>(bytes.size()), sha256);
    // Empty for a new row or an unchanged path. The upsert has already committed, so the row no
    // longer names the file deleted here.
    if (!earlier_copy.empty()) {
        remove_project_copy(earlier_copy);
    }
    return id;
}

}  // namespace irvo::knowledge
