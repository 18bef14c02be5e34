/*
 * Parses a JSON column, reading SQL NULL and falsy values alike as an empty array.
 */
#include "tarvel/storage/message_rows.h"

namespace irvo::storage {

Json json_list_column(const pqxx::field& field) {
    if (field.is_null()) {
        return Json::array();
    }
    Json value = parse_json(field.c_str());
    return json_truthy(value) ? value : Json::array();
}

}  // namespace irvo::storage
