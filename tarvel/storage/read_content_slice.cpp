#include "tarvel/storage/message_rows.h"

namespace irvo::storage {

pqxx::result read_content_slice(DbScope& scope, MessageId message_id, std::int64_t from, std::int64_t chars,
                                bool with_single_byte) {
    // Whether every character is one byte reads the whole content: it is asked once, with the
    // first slice.
    return scope.exec(
        "SELECT substr(content, $2::integer, $3::integer) AS slice,"
        "       CASE WHEN $4 THEN octet_length(content) = char_length(content) END AS single_byte "
        "FROM messages WHERE id = $1::bigint",
        message_id, from, chars, with_single_byte);
}

}  // namespace irvo::storage
