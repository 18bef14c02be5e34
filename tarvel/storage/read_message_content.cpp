/*
 * Fetches one message's content by id, unsliced, on the caller's scope.
 */
#include "tarvel/storage/message_rows.h"

namespace irvo::storage {

pqxx::result read_message_content(DbScope& scope, MessageId message_id) {
    return scope.exec("SELECT content FROM messages WHERE id = $1::bigint", message_id);
}

}  // namespace irvo::storage
