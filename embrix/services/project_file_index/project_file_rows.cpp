/*
 * Turns a result row into a JSON object, choosing each column's conversion by its name, so that
 * queries with different column lists can share it.
 */
#include <string_view>

#include "common/db/db_scope.h"
#include "common/text/iso_time.h"
#include "embrix/services/project_file_index/project_file_rows.h"

namespace irvo::services {

Json project_file_record(const pqxx::row& row) {
    Json record = Json::object();
    for (const pqxx::field& field : row) {
        const std::string_view name = field.name();
        // Tested before any conversion, because as<T>() throws on a null field for these types.
        if (field.is_null()) {
            record[std::string(name)] = nullptr;
        } else if (name == "id" || name == "size_bytes" || name == "chars") {
            record[std::string(name)] = field.as<std::int64_t>();
        } else if (name == "metadata") {
            record[std::string(name)] = parse_json(field.as<std::string>());
        } else if (name == "created_at" || name == "updated_at") {
            record[std::string(name)] = pg_timestamp_to_iso(field.as<std::string>());
        } else {
            // An integer column under a name not listed above ends up here, as text.
            record[std::string(name)] = field.as<std::string>();
        }
    }
    return record;
}

}  // namespace irvo::services
