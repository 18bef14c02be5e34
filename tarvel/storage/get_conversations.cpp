/*
 * Wraps the local user's conversation list in a JSON object, handing project_id on unchanged.
 */
#include "tarvel/storage/storage.h"

namespace irvo::storage {

Json get_conversations(std::optional<ProjectId> project_id) {
    const UserId user_id = ensure_local_user_id();
    return Json{{"conversations", list_conversations(user_id, project_id)}};
}

}  // namespace irvo::storage
