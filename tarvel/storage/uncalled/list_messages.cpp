/*
 * Reads a conversation's messages in one query and reshapes each row into a JSON object. Ordering
 * by id is what puts the oldest first.
 */
#include "tarvel/storage/uncalled/uncalled.h"

#include "tarvel/storage/message_rows.h"
#include "common/db/iso_timestamp.h"

namespace irvo::storage {

Json list_messages(std::int64_t conversation_id) {
    // The scope lives only inside this lambda, so it is released before the rows are converted; a
    // pqxx::result holds its own data and stays readable afterwards.
    const pqxx::result rows = [&] {
        DbScope scope = db();
        return scope.exec(
            "SELECT id, role, content, attachments, citations, created_at FROM messages "
            "WHERE conversation_id = $1 ORDER BY id ASC",
            conversation_id);
    }();
    Json items = Json::array();
    for (const pqxx::row& row : rows) {
        // When iso_timestamp gives no value, created_at is written as a JSON null, so the key is
        // present in each item.
        const std::optional<std::string> created_at = iso_timestamp(row["created_at"]);
        items.push_back(Json{
            {"id", row["id"].as<std::int64_t>()},
            {"role", row["role"].as<std::string>()},
            {"content", row["content"].as<std::string>()},
            {"created_at", created_at ? Json(*created_at) : Json()},
            {"attachments", json_list_column(row["attachments"])},
            {"citations", json_list_column(row["citations"])},
        });
    }
    return items;
}

}  // namespace irvo::storage
