/*
 * Joins the indexed texts of one user's project into a single string within a character budget.
 * One query brings back the heads and full lengths in path order, then a loop adds files until one
 * does not fit.
 */
#include <algorithm>

#include "common/db/db_scope.h"
#include "common/text/code_points.h"
#include "common/text/split_join.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "embrix/services/project_file_index/uncalled/uncalled.h"

namespace irvo::services {

// The clamp keeps the SQL length within a 32-bit integer and at 0 or more, since PostgreSQL's
// left() with a negative count drops characters from the end instead.
std::string get_all_project_text(const DbFunc& db_func, UserId user_id, ProjectId project_id, std::int64_t max_chars) {
    DbScope scope = db_func();
    // Only the start of each text can ever be used (the room for one text is below max_chars).
    const pqxx::result rows = scope.exec(
        "SELECT filename, file_type, left(coalesce(extracted_text, ''), $3) AS head, "
        "length(coalesce(extracted_text, '')) AS chars "
        "FROM project_file_index WHERE project_id = $1 AND user_id = $2 ORDER BY path",
        project_id, user_id, static_cast<std::int64_t>(std::clamp<std::int64_t>(max_chars, 0, INT32_MAX)));

    std::vector<std::string> parts;
    std::int64_t total = 0;
    for (const pqxx::row& row : rows) {
        const std::string header = "=== " + (row["filename"].is_null() ? "" : row["filename"].as<std::string>()) +
                                   " (" + (row["file_type"].is_null() ? "None" : row["file_type"].as<std::string>()) +
                                   ") ===";
        const auto header_chars = static_cast<std::int64_t>(cp_length(header));
        const auto text_chars = row["chars"].as<std::int64_t>();
        const std::string head = row["head"].as<std::string>();
        if (total + header_chars + text_chars > max_chars) {
            // The 50 is held back from the cut text. With max_chars 50000, total 49000 and a
            // header of 30, room is 920 and the file is cut to that; with total 49500 room is 420
            // and it is left out.
            const std::int64_t room = max_chars - total - header_chars - 50;
            if (room > 500) {
                parts.push_back(header + "\n" + cp_prefix(head, static_cast<std::size_t>(room)) +
                                "\n[...truncated...]");
            }
            // Stops at the first file that does not fit, even if a later one is short enough.
            break;
        }
        parts.push_back(header + "\n" + head);
        total += header_chars + text_chars;
    }
    return join(parts, "\n\n");
}

}  // namespace irvo::services
