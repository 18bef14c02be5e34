#pragma once

// A timestamp column read as text, for a file that reads rows (common/db/db_scope.h).

#include <optional>
#include <string>

#include <pqxx/types>

namespace irvo {

// A nullable timestamp column as ISO 8601 text ("2025-03-05T10:00:00.120000"); nullopt for null.
std::optional<std::string> iso_timestamp(const pqxx::field& field);

}  // namespace irvo
