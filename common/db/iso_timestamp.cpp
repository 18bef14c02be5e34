/*
 * Tests for null before reading the text, because a null field's text reads as empty.
 */
#include "common/db/iso_timestamp.h"

#include "common/db/db_scope.h"
#include "common/text/iso_time.h"

namespace irvo {

std::optional<std::string> iso_timestamp(const pqxx::field& field) {
    if (field.is_null()) {
        return std::nullopt;
    }
    return pg_timestamp_to_iso(field.c_str());
}

}  // namespace irvo
