/*
 * Renames a conversation of the local user and echoes the id and the new title. The request body
 * is first turned into a ConversationTitleRequest, which both rename functions take.
 */
#include "tarvel/storage/route_inputs.h"
#include "common/db/db_scope.h"
#include "common/http/http_error.h"

namespace irvo::storage {

ConversationTitleRequest read_conversation_title_request(const Json& body) {
    return ConversationTitleRequest{conversation_title(body, "Untitled chat")};
}

Json update_conversation_title(std::int64_t cid, const ConversationTitleRequest& body) {
    const UserId user_id = ensure_local_user_id();
    const std::string& title = body.title;

    DbScope scope = db();
    // Matching on user_id as well gives another user's conversation the same 404 as a missing one.
    // PostgreSQL counts matched rows, so saving an unchanged title still counts as 1.
    const pqxx::result updated =
        scope.exec("UPDATE conversations SET title = $1 WHERE id = $2::bigint AND user_id = $3", title, cid, user_id);
    if (updated.affected_rows() == 0) {
        throw HttpError(404, "Conversation not found");
    }
    scope.commit();
    return Json{{"id", cid}, {"title", title}};
}

// The older rename route of the front end, kept as its fallback when PATCH fails.
Json legacy_update_conversation_title(std::int64_t cid, const ConversationTitleRequest& body) {
    return update_conversation_title(cid, body);
}

}  // namespace irvo::storage
