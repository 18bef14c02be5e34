#include "tarvel/storage/message_rows.h"

namespace irvo::storage {

pqxx::result read_message_page(DbScope& scope, ConversationId conversation_id, MessageId after_id) {
    // The rows' sizes come from their stored lengths: the window reads no content, and a long
    // content is not read here at all. Fewer rows looked at than the row limit, all of them kept:
    // the conversation holds no more.
    const pqxx::result rows = scope.exec(
        "WITH page AS ("
        "  SELECT id, row_number() OVER (ORDER BY id) AS n,"
        "         sum(octet_length(content) + coalesce(octet_length(attachments::text), 0)"
        "             + coalesce(octet_length(citations::text), 0)) OVER (ORDER BY id) AS upto"
        "  FROM messages WHERE conversation_id = $1 AND id > $2::bigint ORDER BY id LIMIT $3)"
        "SELECT m.id, m.role, CASE WHEN octet_length(m.content) <= $4 THEN m.content END AS content,"
        "       octet_length(m.content) AS content_bytes,"
        "       m.xmin::text::bigint AS version,"
        "       m.attachments, m.citations, m.created_at, "
        "       (SELECT count(*) < $3 AND coalesce(bool_and(upto <= $4 OR n = 1), true) FROM page) AS last_page "
        "FROM page p JOIN messages m ON m.id = p.id "
        "WHERE p.upto <= $4 OR p.n = 1 "
        "ORDER BY m.id",
        conversation_id, after_id, kMessagePageRows, static_cast<std::int64_t>(kMessagePageBytes));
    return rows;
}

}  // namespace irvo::storage
