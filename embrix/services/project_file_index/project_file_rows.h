#pragma once

// Reading rows of project_file_index into records.

#include <pqxx/types>

#include "common/json/json.h"

namespace irvo::services {

// The row as a record, one key per column in the row's order: ids, sizes and lengths as 64-bit
// integers, `metadata` as JSON, the time stamps as ISO 8601 text, the rest as text; null for a
// null column.
Json project_file_record(const pqxx::row& row);

// The columns of a full record (get_project_file).
inline constexpr const char* kFullProjectFileColumns =
    "id, path, filename, file_type, size_bytes, sha256, extracted_text, metadata, created_at, updated_at";

}  // namespace irvo::services
