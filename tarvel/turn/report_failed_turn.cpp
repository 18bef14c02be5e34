#include <exception>

#include "tarvel/storage/storage.h"
#include "tarvel/turn/turn_internal.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/split_join.h"

namespace irvo::turn {
namespace {

// Characters of a command or a tool's error that an effect line shows.
constexpr std::size_t kShownChars = 200;

std::string shown(const std::string& text) {
    const std::string line = one_line(text);
    const std::size_t length = cp_length(line);
    return length <= kShownChars ? line : cp_prefix(line, kShownChars) + "…";
}

std::string error_of(const Json& tool_result) {
    const auto error = tool_result.find("error");
    return error == tool_result.end() ? std::string("Unknown error") : shown(py_str(*error));
}

}  // namespace

std::string shell_effect(const std::string& command, const Json& tool_result) {
    const std::string ran = "the command `" + shown(command) + "` ";
    const auto returncode = tool_result.find("returncode");
    if (returncode != tool_result.end()) return ran + "ended with exit code " + py_str(*returncode);
    return ran + "failed: " + error_of(tool_result);
}

std::string write_effect(const std::string& what, const Json& tool_result) {
    return shown(what) + ": " +
           (json_truthy(json_get(tool_result, "ok", nullptr)) ? "ok" : "failed: " + error_of(tool_result));
}

std::string report_failed_turn(TurnState& turn, const std::string& failure) {
    if (turn.tool_effects.empty()) return failure;
    // One line, as every failure's text: it may reach log lines.
    const std::string report =
        failure + " \u2014 before it failed, this turn had already run: " + join(turn.tool_effects, "; ");

    // The conversation keeps what ran, with the files written, as the turn's only message.
    try {
        // Nothing, once the conversation is gone.
        storage::insert_owned_message(turn.ctx.user_id, turn.ctx.conversation_id, "assistant", report,
                                      turn.generated_files);
    } catch (const std::exception& stored) {
        log_line("ERROR: failed to store the failed turn's report: " + debug_text(stored));
    }
    return report;
}

}  // namespace irvo::turn
