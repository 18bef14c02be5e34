#pragma once

// Reading rows of project_file_index into records.

#include <pqxx/pqxx>

#include "common/json/json.h"

namespace irvo::services {

// The value of a nullable column: null, or the column read as 64-bit integer / text / JSON /
// ISO 8601 timestamp text.
Json integer_or_null(const pqxx::field& field);
Json text_or_null(const pqxx::field& field);
Json json_or_null(const pqxx::field& field);
Json timestamp_or_null(const pqxx::field& field);

// A full record (get_project_file) from a row of the full columns.
Json full_project_file_record(const pqxx::row& row);

// The full columns, in the order full_project_file_record reads them.
inline constexpr const char* kFullProjectFileColumns =
    "id, path, filename, file_type, size_bytes, sha256, extracted_text, metadata, created_at, updated_at";

}  // namespace irvo::services
