/*
 * Turns a timestamp column into ISO text, with SQL NULL kept apart as nullopt.
 */
#include "tarvel/storage/storage.h"
#include "common/text/iso_time.h"

namespace irvo::storage {

std::optional<std::string> iso_timestamp(const pqxx::field& field) {
    if (field.is_null()) {
        return std::nullopt;
    }
    return pg_timestamp_to_iso(field.c_str());
}

}  // namespace irvo::storage
