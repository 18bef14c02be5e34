#include "tarvel/storage/message_rows.h"

namespace irvo::storage {

pqxx::result read_content_slice(DbScope& scope, std::int64_t message_id, std::int64_t from, std::int64_t chars) {
    return scope.exec("SELECT substr(content, $2::integer, $3::integer) AS slice FROM messages WHERE id = $1::bigint",
                      message_id, from, chars);
}

}  // namespace irvo::storage
