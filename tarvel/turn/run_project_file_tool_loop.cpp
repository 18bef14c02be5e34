/*
 * Runs the project-file tool calls found in the model's replies when the general pack is active
 * and the turn has a project. Each round reads a call from current_response, shows a progress
 * line, runs the tool, and sends the result back to the model, whose reply the next round
 * examines. Failed tools are reported to the model in the same way, so it can react to them. The
 * loop's own way to an answer is a reply without a tool call.
 */
#include <chrono>
#include <thread>

#include "tarvel/filetools/filetools.h"
#include "tarvel/turn/general_tools.h"
#include "tarvel/turn/mail_calendar_shell.h"
#include "tarvel/turn/reply_tool_call.h"
#include "tarvel/turn/tool_loop.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"

namespace irvo::turn {
namespace {

// The pause after a tool's progress line, before the tool runs; the most of each search hit's
// preview a result text shows.
constexpr std::chrono::milliseconds kProgressPause{50};
// Counted in code points, so a preview is not cut in the middle of a multi-byte character.
constexpr std::size_t kPreviewChars = 100;

// The line the user sees while a tool runs; empty for a tool without one.
std::string progress_line(const std::string& tool_name, const Json& params) {
    if (tool_name == "read_project_file")
        return "📄 Reading `" + py_str(json_get(params, "filename", "file")) + "`...\n";
    if (tool_name == "list_project_files") return "📂 Listing files...\n";
    if (tool_name == "search_project_files")
        return "🔍 Searching for `" + py_str(json_get(params, "query", "")) + "`...\n";
    if (tool_name == "write_project_file")
        return "✍️ Writing `" + py_str(json_get(params, "filename", "file")) + "`...\n";
    if (tool_name == "run_shell_command") {
        // A keychain command's arguments name what it reads: they are not shown.
        return "🔧 **" + py_str(json_get(params, "description", "Running command")) + "**\n```\n" +
               (is_keychain_call(tool_name, params) ? std::string(kKeychainCommandShown)
                                                    : py_str(json_get(params, "command", ""))) +
               "\n```\n";
    }
    return "";
}

// What a tool that writes a file writes, as the user is told of it; nothing for the tools that
// only read.
std::optional<std::string> file_written(const std::string& tool_name, const Json& params) {
    if (tool_name == "write_project_file") {
        return "writing the project file `" + py_str(json_get(params, "filename", "file")) + "`";
    }
    // Any other tool counts as writing when its call names an output_path: a tool x with "out.csv"
    // gives "x writing `out.csv`".
    if (params.contains("output_path")) {
        return tool_name + " writing `" + py_str(params["output_path"]) + "`";
    }
    return std::nullopt;
}

// What the follow-up call tells the model about the tool's result.
std::string result_text(const std::string& tool_name, const Json& result) {
    // An error is text for the model, not an end of the loop; the chat-file loop, by contrast,
    // shows a failed write to the user at once.
    if (!answer_ok(result)) {
        return "Tool error: " + py_str(json_get(result, "error", "Unknown error"));
    }
    if (tool_name == "read_project_file") {
        return "File content (" + one_line(py_str(json_get(result, "filename", "file"))) + "):\n\n" +
               py_str(json_get(result, "text", ""));
    }
    if (tool_name == "list_project_files") {
        std::vector<std::string> lines;
        for (const Json& entry : json_get(result, "files", Json::array())) {
            // The id stands beside the name, as in "- a.txt (id=7)", so the model has both when it
            // writes its next call.
            lines.push_back("- " + one_line(py_str(required_field(entry, "filename"))) +
                            " (id=" + py_str(required_field(entry, "id")) + ")");
        }
        return "Files in project:\n" + join(lines, "\n");
    }
    if (tool_name == "search_project_files") {
        const Json results = json_get(result, "results", Json::array());
        std::vector<std::string> lines;
        for (const Json& entry : results) {
            lines.push_back("- " + one_line(py_str(required_field(entry, "filename"))) + ": " +
                            cp_prefix(py_str(json_get(entry, "preview", "")), kPreviewChars));
        }
        // The number is that of the hits in the result: two hits give "(2 matches)", each with its
        // shortened preview on a line below.
        return "Search results (" + std::to_string(results.size()) + " matches):\n" + join(lines, "\n");
    }
    // Results of the other tools have no layout of their own and go to the model as JSON.
    return dumps_ascii(result);
}

// One round: runs the reply's tool call and asks the model again. False when the loop ends
// (its answer set); `current_response` becomes the model's new reply otherwise.
bool run_round(TurnState& turn, int tool_round, std::string& current_response, std::string& last_result) {
    // The id is read without a check here, which relies on run_project_file_tool_loop having
    // returned early for a turn without a project.
    const std::int64_t project_id = *turn.ctx.project_id;
    const std::optional<FoundToolCall> found = find_tool_call(current_response);
    if (!found) {
        turn.reply_text_raw = current_response;
        return false;
    }
    std::optional<Json> parsed = parse_tool_call(found->json_str);
    // JSON that does not parse is not taken as the answer here: salvage_tool_call gets the raw
    // text and the project's id, and the round goes on with the call it returns.
    const Json tool_call = parsed ? std::move(*parsed) : salvage_tool_call(found->json_str, project_id);
    const auto [tool_name, tool_params] = tool_call_parts(tool_call);
    // A keychain call is logged by tool name alone, because its parameters say what it reads.
    log_line("[GENERAL PACK] Tool call: " + tool_name + " with " +
             (is_keychain_call(tool_name, tool_params) ? std::string() : log_preview(py_str(tool_params))));
    // Placed before the progress line, so a call that is refused by an exception is not announced
    // to the user as running.
    require_record_parameters(tool_params);
    require_tool_allowed(turn, tool_name, tool_params);

    if (const std::string line = progress_line(tool_name, tool_params); !line.empty()) {
        emit_delta(turn, line);
    }
    // The pause applies to every tool, also to one for which no progress line was sent.
    std::this_thread::sleep_for(kProgressPause);
    const Json tool_result =
        filetools::_run_project_file_tool(tool_name, turn.ctx.user_id, ProjectId{project_id}, tool_params);

    if (tool_name == "write_project_file" && answer_ok(tool_result)) {
        // The saved name sits one level down, in the result's "file" object; if that object or its
        // filename is absent, "file" is shown.
        const std::string fname = py_str(json_get(json_get(tool_result, "file", Json::object()), "filename", "file"));
        emit_delta(turn, "💾 Saved `" + fname + "` ✓\n\n");
    }
    // Does not depend on success: a failed write is recorded too, and write_effect gets the result
    // along with the description.
    if (const std::optional<std::string> written = file_written(tool_name, tool_params)) {
        turn.tool_effects.push_back(write_effect(*written, tool_result));
    }
    const std::string text = result_text(tool_name, tool_result);
    // Set before the model is called, so the latest result is kept even if that call throws.
    last_result = text;

    const std::string round = std::to_string(tool_round + 1);
    log_line("[GENERAL PACK] Round " + round + " - calling model again");
    try {
        // The old reply is passed as an argument and is replaced only after the call has returned,
        // so the model sees its own tool call together with the result.
        current_response = trim(tool_follow_up_call(
            turn, current_response,
            "Tool result:\n\n" + text + "\n\nNow answer the user's question based on this information.",
            kFollowUpProvider, kFollowUpModel));
    } catch (const TurnFailed& failure) {
        log_line("[GENERAL PACK] Model call failed: " + std::string(failure.what()));
        // Rethrown after logging: without a new reply, current_response would still hold the call
        // just run, and another round would run it again.
        throw;
    }
    log_line("[GENERAL PACK] Round " + round + " response: " + log_preview(current_response) + "...");
    return true;
}

}  // namespace

void run_project_file_tool_loop(TurnState& turn) {
    // The opposite project test to the chat-file loop's, so a turn with a project is handled here
    // and not there.
    if (active_pack() != "general" || !has_project(turn.ctx)) return;
    std::string last_result;
    run_tool_rounds(
        turn, "[GENERAL PACK]",
        [&turn, &last_result](int tool_round, std::string& current_response) {
            // Captures by reference are needed: run_round writes the answer into the turn and the
            // latest result text into last_result, which has to outlive the single round.
            return run_round(turn, tool_round, current_response, last_result);
        },
        last_result);
}

}  // namespace irvo::turn
