#include <algorithm>
#include <climits>
#include <cstdint>

#include "tarvel/storage/storage.h"
#include "common/text/text.h"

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

}  // namespace

RecentMessages list_recent_messages(std::int64_t conversation_id, const RecentMessagesWindow& window) {
    // The walk's running count is summed in the database over the newer rows; only the rows it
    // can reach leave it, each cut to the budget.
    const auto budget = static_cast<std::int64_t>(std::min<std::size_t>(window.budget, INT64_MAX));
    const int cut = static_cast<int>(std::min<std::size_t>(window.budget, INT_MAX));
    const auto max_rows = static_cast<std::int64_t>(std::min<std::size_t>(window.max_rows, INT64_MAX));
    DbScope scope = db();
    const pqxx::result rows = scope.exec(
        "SELECT id, role, left(body, $4::integer) AS content, char_length(body) AS content_chars, created_at, total "
        "FROM (SELECT id, role, body, created_at, total, "
        "             COALESCE(SUM(char_length(body)) OVER (ORDER BY id DESC "
        "                      ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0) AS newer_chars "
        "      FROM (SELECT id, role, created_at, COUNT(*) OVER () AS total, "
        "                   CASE WHEN $5::boolean THEN btrim(content, $6::text) ELSE content END AS body "
        "            FROM messages WHERE conversation_id = $1) conversation "
        "      WHERE id <> $2::bigint AND (NOT $5::boolean OR body <> '')) walked "
        "WHERE newer_chars <= $3::bigint ORDER BY id DESC LIMIT $7::bigint",
        conversation_id, window.except_id, budget, cut, window.trimmed, white_space_characters(), max_rows);

    RecentMessages out;
    out.rows = Json::array();
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const std::optional<std::string> created_at = iso_timestamp((*row)["created_at"]);
        out.rows.push_back(Json{
            {"id", (*row)["id"].as<std::int64_t>()},
            {"role", (*row)["role"].as<std::string>()},
            {"content", (*row)["content"].as<std::string>()},
            {"content_chars", (*row)["content_chars"].as<std::int64_t>()},
            {"created_at", created_at ? Json(*created_at) : Json()},
        });
        out.total_rows = (*row)["total"].as<std::int64_t>();
    }
    if (rows.empty()) {
        const pqxx::result count = scope.exec("SELECT COUNT(*) FROM messages WHERE conversation_id = $1", conversation_id);
        out.total_rows = count[0][0].as<std::int64_t>();
    }
    return out;
}

}  // namespace irvo::storage
