#include <exception>

#include "tarvel/codeedit/codeedit.h"
#include "tarvel/storage/storage.h"
#include "tarvel/turn/codepack_commands.h"
#include "common/failure/failure.h"
#include "common/text/white_space.h"

namespace irvo::turn {
namespace {

// Everything after the message's first line, without the blank lines before it or the white
// space after it; the rest of the command's own line is not part of it.
std::string patch_body(const std::string& message_text) {
    const std::size_t line_end = message_text.find('\n');
    if (line_end == std::string::npos) return {};
    return rtrim(ltrim_chars(std::string_view(message_text).substr(line_end + 1), "\r\n"));
}

std::string applied_answer(const Json& result) {
    if (!json_truthy(json_value_or(result, "ok", false))) {
        const std::string error = json_is_empty(result, "error") ? "Apply failed." : py_str(result.at("error"));
        return "\u274c PATCH_V2 apply failed: " + error + "\n";
    }
    std::string answer = "\u2705 Applied PATCH_V2.\n\n";
    const Json changed = json_value_or(result, "changed", Json::array());
    if (changed.empty()) return answer + "No changes.\n";
    answer += "Changed:\n";
    for (const Json& entry : changed) {
        answer += "- " + py_str(entry.at("file")) + " (" + py_str(entry.at("action")) + ")\n";
    }
    return answer;
}

}  // namespace

void answer_apply_v2(TurnState& turn, std::int64_t workspace_id) {
    const std::string body = patch_body(turn.ctx.message_text);
    std::string answer;
    try {
        // The user's workspace root as stored; "" (refused by the applier) when the user has none.
        const std::optional<storage::WorkspaceRow> workspace =
            storage::find_workspace(turn.ctx.user_id, WorkspaceId{workspace_id});
        answer = applied_answer(codeedit::apply_patch_v2(workspace ? workspace->root_path : "", body));
    } catch (const std::exception& failure) {
        answer = "\u274c PATCH_V2 apply exception: " + debug_text(failure) + "\n";
    }
    send_final_message(turn, answer);
}

}  // namespace irvo::turn
