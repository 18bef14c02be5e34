/*
 * Builds the JSON list of one user's conversations, newest id first: those of one project, or
 * those that belong to none. A single query on a scope of its own fetches the rows, and each
 * becomes an object.
 */
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/db/iso_timestamp.h"

namespace irvo::storage {

Json list_conversations(UserId user_id, std::optional<ProjectId> project_id) {
    DbScope scope = db();
    // Without a project the query needs IS NULL, since a comparison with = NULL matches no row in
    // SQL.
    const pqxx::result rows = project_id ? scope.exec(
                                               "SELECT id, title, created_at FROM conversations "
                                               "WHERE user_id = $1 AND project_id = $2 ORDER BY id DESC",
                                               user_id, *project_id)
                                         : scope.exec(
                                               "SELECT id, title, created_at FROM conversations "
                                               "WHERE user_id = $1 AND project_id IS NULL ORDER BY id DESC",
                                               user_id);

    Json items = Json::array();
    for (const pqxx::row& row : rows) {
        const std::int64_t id = row["id"].as<std::int64_t>();
        std::string title = row["title"].is_null() ? std::string() : row["title"].as<std::string>();
        // NULL and empty titles end alike here: the row with id 12 is listed as "Conversation 12".
        if (title.empty()) {
            title = "Conversation " + std::to_string(id);
        }
        const std::optional<std::string> created_at = iso_timestamp(row["created_at"]);
        items.push_back(Json{{"id", id}, {"title", title}, {"created_at", created_at ? Json(*created_at) : Json()}});
    }
    return items;
}

}  // namespace irvo::storage
