/*
 * Picks the JSON object out of a plan text, reduces it to five fields and merges that record into
 * the workspace's memory document. Parsing and the emptiness checks come before the database scope
 * is opened, so unusable text ends without a transaction. A standard exception from any step
 * becomes one log line and does not reach the caller.
 */
#include <exception>
#include <string>

#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/db/db_scope.h"
#include "tarvel/wsmemory/uncalled/uncalled.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/white_space.h"

namespace irvo::wsmemory {
namespace {

// Starts from an explicit array, so that no texts give [] and not null.
Json text_list(const std::vector<std::string>& texts) {
    Json list = Json::array();
    for (const std::string& text : texts) list.push_back(text);
    return list;
}

}  // namespace

void _upsert_workspace_session_v1_from_plan(std::int64_t workspace_id, const std::string& plan_json_text) {
    try {
        const std::string text = trim(plan_json_text);
        const std::size_t open = text.find('{');
        const std::size_t close = text.rfind('}');
        // A last "}" before the first "{" would make the length below wrap around.
        if (open == std::string::npos || close == std::string::npos || close < open) return;
        // The closing brace is included, hence the + 1: in `ok {"a":1} end` open is 3 and close is
        // 9, so 7 characters are parsed.
        const Json plan = parse_json(std::string_view(text).substr(open, close - open + 1));
        if (!plan.is_object()) return;

        const std::string goal = json_is_empty(plan, "goal") ? std::string() : trim(py_str(plan.at("goal")));
        auto list_of = [&](const char* key, int cap) {
            // The emptiness test comes first because at() throws on a missing key.
            return _as_str_list(json_is_empty(plan, key) ? Json::array() : plan.at(key), cap);
        };
        const std::vector<std::string> focus_files = list_of("files", 12);
        const std::vector<std::string> decisions = list_of("risks", 10);
        const std::vector<std::string> next_steps = list_of("steps", 10);
        const std::vector<std::string> tests = list_of("tests", 10);
        // Returning here keeps the earlier record from being replaced by a blank one.
        if (goal.empty() && focus_files.empty() && decisions.empty() && next_steps.empty() && tests.empty()) return;

        const Json record = {{"goal", goal},
                             {"focus_files", text_list(focus_files)},
                             {"decisions", text_list(decisions)},
                             {"next_steps", text_list(next_steps)},
                             {"tests", text_list(tests)}};
        storage::DbScope scope = storage::db();
        // Passing this one key leaves the document's other keys alone; the commit must follow, as
        // the merge does not commit.
        store_memory_keys(scope, workspace_id, Json{{"session_v1", record}});
        scope.commit();
    } catch (const std::exception& error) {
        log_line("[MEMV1][ERR] " + debug_text(error));
    }
}

}  // namespace irvo::wsmemory
