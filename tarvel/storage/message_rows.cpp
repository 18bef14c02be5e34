/*
 * Reads a conversation's messages in one query, and turns stored list columns into JSON.
 */
#include "tarvel/storage/message_rows.h"

namespace irvo::storage {

pqxx::result read_message_rows(std::int64_t conversation_id) {
    DbScope scope = db();
    return scope.exec(
        "SELECT id, role, content, attachments, citations, created_at FROM messages "
        "WHERE conversation_id = $1 ORDER BY id ASC",
        conversation_id);
}

Json json_list_column(const pqxx::field& field) {
    if (field.is_null()) {
        return Json::array();
    }
    Json value = parse_json(field.c_str());
    // A stored JSON null is not SQL NULL, so it gets past the check above and becomes [] here.
    return json_truthy(value) ? value : Json::array();
}

}  // namespace irvo::storage
