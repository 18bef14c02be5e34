/*
 * Gives the API key in a user's local settings, or an empty string when settings or key are
 * absent.
 */
#include "tarvel/memory/memory_internal.h"
#include "tarvel/storage/storage.h"

namespace irvo::memory {

std::string stored_cloud_key(UserId user_id) {
    const std::optional<storage::LocalSettings> settings = storage::get_local_settings(user_id);
    return settings && settings->local_api_key ? *settings->local_api_key : std::string();
}

}  // namespace irvo::memory
