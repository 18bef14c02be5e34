#include <algorithm>
#include <climits>
#include <cstdint>

#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/db/iso_timestamp.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::storage {
namespace {

// Every character trim() removes, for the database's btrim.
const std::string& white_space_characters() {
    static const std::string characters = [] {
        std::string out;
        for (char32_t cp = 0; cp <= 0x3000; ++cp) {
            if (is_space(cp)) append_utf8(out, cp);
        }
        return out;
    }();
    return characters;
}

// The statement never trims, measures or copies a whole stored content. Each row is read in
// windows from its start (substr reads a stored value's leading part alone), first its first
// `head` characters. When trimmed, a window that holds only white space while the content goes
// on is followed by one twice as long, until text or the end: a content is blank only when all of
// it is, and its text is found however far it starts. From the text's first character on, a
// bounded read takes `window` characters, and tests in the same doubling windows whether any text
// follows them: a content whose trimmed text is longer than `window` counts as window + 1
// characters, more than the walk can take, while one that is only followed by white space is
// measured exactly. So the database reads a content's leading white space, then at most about
// two windows. Without a budget (`bounded` false) only the blankness is tested; the contents of
// the rows the walk returns are then read whole.
constexpr const char* kStatement =
    "SELECT w.id, w.role, w.created_at, w.total, w.body_chars, "
    "       CASE WHEN $8::boolean THEN left(w.body, $4::integer) "
    "            ELSE (SELECT m.content FROM messages m WHERE m.id = w.id) END AS content "
    "FROM (SELECT id, role, created_at, total, body, body_chars FROM "
    "     (SELECT id, role, created_at, total, body, body_chars, "
    "             COALESCE(SUM(body_chars) OVER (ORDER BY id DESC "
    "                      ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0) AS newer_chars "
    "      FROM (SELECT id, role, created_at, total, body, "
    "                   CASE WHEN NOT $8::boolean THEN 0 "
    "                        WHEN too_long THEN $9::bigint + 1 "
    "                        ELSE char_length(body) END AS body_chars "
    "            FROM (SELECT m.id, m.role, m.created_at, COUNT(*) OVER () AS total, "
    "                         (NOT $5::boolean AND lead.chars > $9::integer) OR COALESCE(tail.more, false) AS too_long, "
    "                         CASE WHEN NOT $5::boolean OR NOT $8::boolean THEN lead.piece "
    "                              WHEN lead.rest = '' THEN '' "
    "                              WHEN COALESCE(tail.more, false) "
    "                                   THEN substr(m.content, lead.start, $9::integer + 1) "
    "                              ELSE rtrim(substr(m.content, lead.start, $9::integer), $6::text) END AS body, "
    "                         lead.rest "
    "                  FROM messages m "
    "                  CROSS JOIN LATERAL ( "
    "                      SELECT r.piece, r.chars, r.rest, r.chars - char_length(r.rest) + 1 AS start "
    "                      FROM (SELECT p.piece, char_length(p.piece) AS chars, p.want, "
    "                                   CASE WHEN $5::boolean THEN ltrim(p.piece, $6::text) ELSE p.piece END AS rest "
    "                            FROM generate_series(0, 21) AS k, "
    "                                 LATERAL (SELECT substr(m.content, 1, want::integer) AS piece, want "
    "                                          FROM (SELECT least($10::bigint << k, 2147483647) AS want) n "
    "                                          OFFSET 0) p "
    "                            OFFSET 0) r "
    "                      WHERE NOT $5::boolean OR r.rest <> '' OR r.chars < r.want "
    "                      LIMIT 1) lead "
    "                  LEFT JOIN LATERAL ( "
    "                      SELECT t.more "
    "                      FROM (SELECT ltrim(p.piece, $6::text) <> '' AS more, char_length(p.piece) < p.want AS ended "
    "                            FROM generate_series(0, 21) AS k, "
    "                                 LATERAL (SELECT substr(m.content, "
    "                                                        least(lead.start::bigint + $9::bigint, 2147483647)::integer, "
    "                                                        want::integer) AS piece, want "
    "                                          FROM (SELECT least($10::bigint << k, 2147483647) AS want) n "
    "                                          OFFSET 0) p "
    "                            WHERE $5::boolean AND $8::boolean AND lead.rest <> '' "
    "                            OFFSET 0) t "
    "                      WHERE t.more OR t.ended "
    "                      LIMIT 1) tail ON true "
    "                  WHERE m.conversation_id = $1) conversation "
    "            WHERE id <> $2::bigint AND (NOT $5::boolean OR rest <> '')) measured) walked "
    "      WHERE newer_chars <= $3::bigint ORDER BY id DESC LIMIT $7::bigint) w "
    "ORDER BY w.id DESC";

}  // namespace

RecentMessages list_recent_messages(DbScope& scope, ConversationId conversation_id,
                                    const RecentMessagesWindow& window) {
    // The walk's running count is summed in the database over the newer rows; only the rows it
    // can reach leave it, each cut to the budget.
    const bool bounded = window.budget <= static_cast<std::size_t>(INT_MAX) - kRecentMessagesReadAhead - 1;
    const auto budget = static_cast<std::int64_t>(std::min<std::size_t>(window.budget, INT64_MAX));
    const int cut = bounded ? static_cast<int>(window.budget) : INT_MAX;
    const int read_window = bounded ? static_cast<int>(window.budget + kRecentMessagesReadAhead) : INT_MAX - 1;
    const int head = bounded ? read_window + 1 : static_cast<int>(kRecentMessagesBlankTestChars);
    const auto max_rows = static_cast<std::int64_t>(std::min<std::size_t>(window.max_rows, INT64_MAX));
    const pqxx::result rows = scope.exec(kStatement, conversation_id, window.except_id, budget, cut, window.trimmed,
                                         white_space_characters(), max_rows, bounded, read_window, head);

    RecentMessages out;
    out.rows = Json::array();
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const std::optional<std::string> created_at = iso_timestamp((*row)["created_at"]);
        std::string content = (*row)["content"].as<std::string>();
        std::int64_t content_chars = (*row)["body_chars"].as<std::int64_t>();
        if (!bounded) {
            // Read whole: trimmed and measured here.
            if (window.trimmed) content = trim(content);
            content_chars = static_cast<std::int64_t>(cp_length(content));
        }
        out.rows.push_back(Json{
            {"id", (*row)["id"].as<std::int64_t>()},
            {"role", (*row)["role"].as<std::string>()},
            {"content", std::move(content)},
            {"content_chars", content_chars},
            {"created_at", created_at ? Json(*created_at) : Json()},
        });
        out.total_rows = (*row)["total"].as<std::int64_t>();
    }
    if (rows.empty()) {
        const pqxx::result count =
            scope.exec("SELECT COUNT(*) FROM messages WHERE conversation_id = $1", conversation_id);
        out.total_rows = count[0][0].as<std::int64_t>();
    }
    return out;
}

}  // namespace irvo::storage
