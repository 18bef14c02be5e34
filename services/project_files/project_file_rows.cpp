/*
 * Converts index columns, and a full row of them, to JSON. The helpers test for null first,
 * because pqxx throws when a null field is read as a plain value; the record builder then applies
 * them column by column.
 */
#include "common/text/text.h"
#include "services/project_files/project_file_rows.h"

namespace irvo::services {

Json integer_or_null(const pqxx::field& field) {
    return field.is_null() ? Json(nullptr) : Json(field.as<std::int64_t>());
}

Json text_or_null(const pqxx::field& field) { return field.is_null() ? Json(nullptr) : Json(field.as<std::string>()); }

Json json_or_null(const pqxx::field& field) {
    // Parsed rather than copied, so the record holds nested JSON and not a string that callers
    // would have to parse again.
    return field.is_null() ? Json(nullptr) : parse_json(field.as<std::string>());
}

Json timestamp_or_null(const pqxx::field& field) {
    return field.is_null() ? Json(nullptr) : Json(pg_timestamp_to_iso(field.as<std::string>()));
}

// Columns are looked up by name, and pqxx throws for a name the row lacks, so a query without
// sha256 or extracted_text cannot feed this.
Json full_project_file_record(const pqxx::row& row) {
    Json record = Json::object();
    record["id"] = row["id"].as<std::int64_t>();
    record["path"] = text_or_null(row["path"]);
    record["filename"] = text_or_null(row["filename"]);
    record["file_type"] = text_or_null(row["file_type"]);
    record["size_bytes"] = integer_or_null(row["size_bytes"]);
    record["sha256"] = text_or_null(row["sha256"]);
    record["extracted_text"] = text_or_null(row["extracted_text"]);
    record["metadata"] = json_or_null(row["metadata"]);
    record["created_at"] = timestamp_or_null(row["created_at"]);
    record["updated_at"] = timestamp_or_null(row["updated_at"]);
    return record;
}

}  // namespace irvo::services
