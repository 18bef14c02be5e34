/*
 * Registers an upload through register_project_file_bytes on a connection of its own, and turns
 * the copy failure reported there into an exception.
 */
#include "tarvel/knowledge/uncalled/uncalled.h"

#include <exception>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"
#include "common/sha256/sha256.h"

namespace irvo::knowledge {

std::int64_t register_project_file(UserId user_id, ProjectId project_id, const std::string& filename,
                                   std::string_view bytes) {
    storage::DbScope scope = storage::db();
    const Registration registration =
        register_project_file_bytes(scope, user_id, project_id, filename, bytes, sha256_hex(bytes));
    // The row is already committed at this point, so the registration stays although the caller
    // gets an exception instead of its id.
    if (registration.copy_failure) {
        std::rethrow_exception(registration.copy_failure);
    }
    return registration.id;
}

}  // namespace irvo::knowledge
