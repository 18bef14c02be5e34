/*
 * Picks the last usable messages of a conversation for the code-pack model by walking the rows
 * backwards, then restores their order and logs a short preview of each.
 */
#include <algorithm>

#include "tarvel/turn/code_pack_prompt.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::turn {
namespace {

// The most of each history row its debug line shows.
constexpr std::size_t kLoggedRowChars = 150;

}  // namespace

Json code_pack_recent_history(const Json& history_rows) {
    Json recent = Json::array();
    if (history_rows.is_array()) {
        // Rows that are skipped do not use up the limit: if 3 of the newest 15 rows are blank, the
        // other 12 are all kept.
        for (auto row = history_rows.rbegin(); row != history_rows.rend(); ++row) {
            if (recent.size() >= kCodePackHistoryTurns) break;
            // A row without a role counts as the user's; other roles, such as "system", are
            // dropped below.
            const Json role = row->is_object() && row->contains("role") ? (*row)["role"] : Json("user");
            const std::string content = trim(json_text(*row, "content"));
            if ((role == "user" || role == "assistant") && !content.empty()) {
                recent.push_back(Json{{"role", role}, {"content", content}});
            }
        }
    }
    std::reverse(recent.begin(), recent.end());

    log_line("[CODE PACK DEBUG] History turns: " + std::to_string(recent.size()));
    for (std::size_t i = 0; i < recent.size(); ++i) {
        log_line("[CODE PACK DEBUG] Turn " + std::to_string(i) + ": " + recent[i]["role"].get<std::string>() + " - " +
                 cp_prefix(recent[i]["content"].get<std::string>(), kLoggedRowChars) + "...");
    }
    return recent;
}

}  // namespace irvo::turn
