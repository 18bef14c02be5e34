/*
 * Inserts a conversation for a user and returns its new id once the row is committed.
 */
#include <stdexcept>

#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::storage {

ConversationId create_conversation(UserId user_id, const std::optional<std::string>& title,
                                   std::optional<ProjectId> project_id) {
    // An absent and an empty title both get the default.
    const std::string stored_title = title && !title->empty() ? *title : "New conversation";
    // A named string, because the insert is handed its c_str() and the text must live until exec
    // returns; without a project a null pointer goes instead.
    const std::string project_text = project_id ? std::to_string(project_id->value()) : std::string();

    DbScope scope = db();
    const pqxx::result rows =
        scope.exec("INSERT INTO conversations (user_id, title, project_id) VALUES ($1, $2, $3::bigint) RETURNING id",
                   user_id, stored_title, project_id ? project_text.c_str() : nullptr);
    if (rows.empty()) {
        throw std::runtime_error("Failed to create conversation");
    }
    const ConversationId id = rows[0]["id"].as<ConversationId>();
    scope.commit();
    return id;
}

}  // namespace irvo::storage
