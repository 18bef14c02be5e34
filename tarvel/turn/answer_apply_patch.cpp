/*
 * Applies the user's latest patch in the workspace and answers the turn with a report. The
 * result's "ok" chooses between a list of touched files and an error with its dry-run output; both
 * are gathered as lines and sent as one final message.
 */
#include "tarvel/codeedit/codeedit.h"
#include "tarvel/turn/codepack_commands.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"

#include <string>
#include <vector>

namespace irvo::turn {

void answer_apply_patch(TurnState& turn, std::int64_t workspace_id) {
    const Json result = codeedit::apply_latest_workspace_patch_v1(turn.ctx.user_id, WorkspaceId{workspace_id});
    std::vector<std::string> lines;
    // A result without "ok" counts as a failure.
    if (json_truthy(json_value_or(result, "ok", false))) {
        lines.push_back("\u2705 Patch applied (event_id=" +
                        py_str(result.contains("event_id") ? result["event_id"] : Json(nullptr)) + ").");
        // The empty line sets the list apart: one touched path a.cpp ends the answer with "",
        // "Files:", "- a.cpp".
        lines.emplace_back();
        lines.emplace_back("Files:");
        for (const Json& path : json_value_or(result, "touched_paths", Json::array())) {
            lines.push_back("- " + py_str(path));
        }
    } else {
        lines.push_back("\u274c Apply failed: " +
                        (json_is_empty(result, "error") ? std::string("Apply failed.") : py_str(result.at("error"))));
        // A log of white space alone is left out, heading included.
        const std::string dry_run_log = trim(json_text(result, "dry_run_log"));
        if (!dry_run_log.empty()) {
            lines.emplace_back();
            lines.emplace_back("Dry-run output:");
            lines.push_back(dry_run_log);
        }
    }
    send_final_message(turn, join(lines, "\n") + "\n");
}

}  // namespace irvo::turn
