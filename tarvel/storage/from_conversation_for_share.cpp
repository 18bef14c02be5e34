/*
 * Builds the tail of a SELECT that locks a conversation's row against changes until the
 * transaction ends.
 */
#include <string>
#include <string_view>

#include "tarvel/storage/storage.h"

namespace irvo::storage {

std::string from_conversation_for_share(std::string_view id, std::string_view user) {
    std::string sql = "FROM conversations WHERE id = " + std::string(id) + "::bigint";
    // An empty user drops the owner check and leaves the row matched by id alone.
    if (!user.empty()) sql += " AND user_id = " + std::string(user) + "::bigint";
    return sql + " FOR SHARE";
}

}  // namespace irvo::storage
