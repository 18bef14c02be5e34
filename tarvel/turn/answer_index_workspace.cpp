/*
 * Indexes the workspace and answers the turn with the resulting figures, or with the reason it
 * failed.
 */
#include <exception>

#include "tarvel/turn/codepack_commands.h"
#include "tarvel/workspaces/workspaces.h"
#include "common/failure/failure.h"

namespace irvo::turn {

void answer_index_workspace(TurnState& turn, std::int64_t workspace_id) {
    std::string answer;
    try {
        const Json result = workspaces::index_code_workspace(workspace_id);
        answer = "\u2705 Workspace indexed.\n";
        // at() throws when a field is missing; the handler then replaces the whole answer, so no
        // half-built success report is sent.
        for (const char* field : {"workspace_id", "root_path", "file_count", "total_bytes", "duration_ms"}) {
            answer += std::string("- ") + field + ": " + py_str(result.at(field)) + "\n";
        }
    } catch (const std::exception& failure) {
        answer = "\u274c Index failed: " + debug_text(failure) + "\n";
    }
    send_final_message(turn, answer);
}

}  // namespace irvo::turn
