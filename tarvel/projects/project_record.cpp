/*
 * Turns a projects row into the JSON record, with timestamps as ISO text; the row must hold the
 * five columns read here.
 */
#include "tarvel/projects/project_store.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/db/iso_timestamp.h"

namespace irvo::projects {

Json project_record(const pqxx::row& row) {
    const auto stamp = [&](const char* column) -> Json {
        // A column for which iso_timestamp gives no text becomes JSON null, so the key is still
        // present.
        const auto text = iso_timestamp(row[column]);
        return text ? Json(*text) : Json(nullptr);
    };
    return {{"id", row["id"].as<std::int64_t>()},
            {"name", row["name"].c_str()},
            {"root_dir", row["root_dir"].c_str()},
            {"created_at", stamp("created_at")},
            {"updated_at", stamp("updated_at")}};
}

}  // namespace irvo::projects
