/*
 * Builds the JSON list of a conversation's messages, oldest id first, from one query on a scope of
 * its own. The query filters by conversation id alone, so the user takes no part in it. A
 * conversation without messages gives an empty array.
 */
#include "tarvel/storage/storage.h"

namespace irvo::storage {
namespace {

// A JSONB list column; null and empty values read as [].
Json json_list_column(const pqxx::field& field) {
    if (field.is_null()) {
        return Json::array();
    }
    Json value = parse_json(field.c_str());
    return json_truthy(value) ? value : Json::array();
}

}  // namespace

Json list_messages(std::int64_t conversation_id) {
    DbScope scope = db();
    const pqxx::result rows = scope.exec(
        "SELECT id, role, content, attachments, citations, created_at FROM messages "
        "WHERE conversation_id = $1 ORDER BY id ASC",
        conversation_id);

    Json items = Json::array();
    for (const pqxx::row& row : rows) {
        // A NULL created_at becomes JSON null rather than a missing key, so each item has the same
        // shape.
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
