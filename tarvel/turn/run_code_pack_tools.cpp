/*
 * Runs the tool calls of one reply in order, then asks the model a single time with all their
 * results. Each call's arguments are completed, its progress is shown, and its result becomes a
 * text labelled with the tool's name. The joined texts are appended to code.messages before the
 * request, which is how the model learns of them. The new reply is returned; no value means the
 * request failed and the final message has been sent.
 */
#include <stdexcept>
#include <thread>
#include <vector>

#include "tarvel/turn/code_pack_rounds.h"
#include "common/log.h"
#include "common/text/split_join.h"

namespace irvo::turn {

std::optional<std::string> run_code_pack_tools(TurnState& turn, CodePackTurn& code,
                                               const std::vector<codeedit::ToolCall>& tool_calls, int round_num) {
    std::vector<std::string> all_results;
    for (const codeedit::ToolCall& call : tool_calls) {
        const std::string tool_name = call.name.is_null() ? "" : py_str(call.name);
        // Missing arguments count as an empty object. Any other non-object throws, and calls
        // earlier in the list have by then already run.
        Json tool_args = call.arguments.is_null() ? Json::object() : call.arguments;
        if (!tool_args.is_object()) {
            throw std::invalid_argument("the parameters of " + tool_name + " are not an object: " + py_repr(tool_args));
        }
        // The model's own workspace id stays in the record; the tool runs on the turn's workspace.
        if (!tool_args.contains("workspace_id")) tool_args["workspace_id"] = code.workspace_id;
        // Accepts file_path as another spelling of path. When both are given, path keeps its own
        // value.
        if (tool_args.contains("file_path") && !tool_args.contains("path")) tool_args["path"] = tool_args["file_path"];

        // A tool without a progress line also skips the pause, which follows the event and not the
        // tool.
        if (const std::optional<std::string> progress = code_pack_progress_line(tool_name, tool_args)) {
            turn.emit("message", Json{{"delta", *progress}});
            std::this_thread::sleep_for(code.progress_pause);
        }

        Json tool_result = _run_code_pack_tool(tool_name, code.workspace_id, tool_args, turn.ctx.origin);
        // Keychain output is the user's to see: it never goes to the model.
        if (tool_name == "run_shell_command" && json_value_or(tool_result, "keychain_output", false) == true) {
            tool_result = show_keychain_shell_output(turn, tool_result);
        }
        // Only a write that reports success is recorded; a failed one still reaches the model
        // through its result text.
        if (tool_name == "write_code_workspace_file" && json_truthy(json_value_or(tool_result, "ok", false))) {
            record_code_pack_write(turn, code, tool_result);
        }
        all_results.push_back("[" + tool_name +
                              "]: " + code_pack_result_text(tool_name, tool_result, code.workspace_id));
    }

    const std::string guidance = "Tool results:\n\n" + join(all_results, "\n\n") +
                                 "\n\nContinue with the task. If something failed, fix it and retry immediately.";
    code.messages.push_back(Json{{"role", "user"}, {"content", guidance}});
    // Rounds are counted from zero in the loop and from one in messages, so round_num 0 reads
    // "Round 1".
    const std::string round = std::to_string(round_num + 1);
    log_line("[CODE PACK] Round " + round + " - calling model again");
    turn.emit("ping", Json::object());

    const core::CloudAnswer response = post_code_pack_chat(turn, code, false);
    if (!response.success()) {
        send_final_message(turn, "Error in round " + round + ": " + std::to_string(response.status()));
        return std::nullopt;
    }
    std::string reply = code_pack_reply_text(response);
    log_line("[CODE PACK] Round " + round + " response: " + log_preview(reply) + "...");
    return reply;
}

}  // namespace irvo::turn
