/*
 * Runs the chat-file tool calls found in the model's replies when the general pack is active and
 * the turn has no project. Each round examines current_response: a reply without a readable call
 * is the answer as it stands, and a mail, calendar or shell call goes to its own runner and ends
 * the loop. A successful write ends it with a confirmation, while a listing goes back to the
 * model, whose new reply is examined in the next round. A round that returns false has left its
 * answer in the turn.
 */
#include <utility>

#include "tarvel/filetools/filetools.h"
#include "tarvel/turn/general_tools.h"
#include "tarvel/turn/reply_tool_call.h"
#include "tarvel/turn/tool_loop.h"
#include "common/log.h"
#include "common/text/lines.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"

namespace irvo::turn {
namespace {

// The listing that the model is told about after list_chat_files.
std::string file_list_text(const Json& result) {
    // A failed listing becomes text too, so the model is told of the error in the same way as of a
    // list.
    if (!answer_ok(result)) {
        return "Error: " + py_str(json_get(result, "error", "Unknown error"));
    }
    const Json files_list = json_get(result, "files", Json::array());
    if (files_list.empty()) return "No files have been created in this conversation yet.";
    std::vector<std::string> lines;
    for (const Json& entry : files_list) {
        // A file a.txt of 12 bytes gives "- a.txt (12 bytes) - " and its url. The name passes
        // through one_line because each entry has to stay on a line of its own.
        lines.push_back("- " + one_line(py_str(required_field(entry, "filename"))) + " (" +
                        py_str(required_field(entry, "size")) + " bytes) - " + py_str(required_field(entry, "url")));
    }
    return "Files created in this conversation:\n" + join(lines, "\n");
}

// A written file: announced, kept for the stored answer, and the loop's answer.
void announce_written_file(TurnState& turn, const Json& result, const std::string& text_before_tool) {
    // The name comes from the tool's result, not from the call's parameters, so the message, the
    // event and the stored entry agree on what the tool reported.
    const Json fname = json_get(result, "filename", "file");
    const Json file_url = json_get(result, "url", "");
    const Json file_type = json_get(result, "type", "");
    emit_delta(turn, "💾 Saved `" + py_str(fname) + "` ✓\n\n");
    turn.emit("file",
              Json{{"files", Json::array({Json{{"filename", fname}, {"path", file_url}, {"type", file_type}}})}});
    turn.generated_files.push_back(Json{{"filename", fname}, {"url", file_url}, {"type", file_type}});
    turn.reply_text_raw =
        !text_before_tool.empty() ? text_before_tool : "I've created **" + py_str(fname) + "** for you.";
}

// After list_chat_files: the model is asked again with the listing, and its reply is examined in
// the next round.
void follow_up_on_list(TurnState& turn, const std::string& result_text, std::string& current_response) {
    current_response = report_to_model(
        turn, current_response, "Tool result:\n" + result_text + "\n\nNow respond to the user based on this result.",
        "[CHAT FILE] Follow-up call error: ");
}

// One round: runs the reply's tool call. False when the loop ends (its answer set);
// `current_response` becomes the model's new reply otherwise.
bool run_round(TurnState& turn, std::string& current_response, std::string& last_result) {
    const std::optional<FoundToolCall> found = find_tool_call(current_response);
    if (!found) {
        turn.reply_text_raw = current_response;
        return false;
    }
    // Cuts the reply where the call's JSON begins: "Here it is: {...}" leaves "Here it is:", and a
    // reply that opens with the call leaves an empty text.
    const std::string text_before_tool = trim(std::string_view(current_response).substr(0, found->json_start));
    const std::optional<Json> tool_call = parse_tool_call(found->json_str);
    // A call that cannot be parsed is neither repaired nor retried in this loop: the whole reply,
    // its JSON included, becomes the answer.
    if (!tool_call) {
        turn.reply_text_raw = current_response;
        return false;
    }
    const auto [tool_name, tool_params] = tool_call_parts(*tool_call);
    log_line("[CHAT FILE] Tool call: " + tool_name + " with params: " +
             (is_keychain_call(tool_name, tool_params) ? std::string() : log_preview(py_str(tool_params))));
    // Both checks must come before the first branch that runs a tool. Their results are not read
    // here, so a refusal has to leave as an exception.
    require_record_parameters(tool_params);
    require_tool_allowed(turn, tool_name, tool_params);

    if (is_mail_calendar_shell_tool(tool_name)) {
        run_mail_calendar_shell_tool(turn, ChatToolCall{tool_name, tool_params, current_response, text_before_tool});
        return false;
    }
    if (tool_name == "write_chat_file") {
        emit_delta(turn, "✏️ Creating `" + py_str(json_get(tool_params, "filename", "file")) + "`...\n");
    } else if (tool_name == "list_chat_files") {
        emit_delta(turn, "📂 Listing files...\n");
    }
    const Json tool_result = filetools::_run_chat_file_tool(tool_name, turn.ctx.conversation_id.value(), tool_params);
    log_line("[CHAT FILE] Tool result: " + log_preview(py_str(tool_result)));
    const bool ok = answer_ok(tool_result);
    if (tool_name == "write_chat_file") {
        // A failed write may bring no filename in its result, so the name is then taken from what
        // the model asked for.
        const Json fname = ok ? json_get(tool_result, "filename", "file") : json_get(tool_params, "filename", "file");
        // Recorded before the outcome is examined, so a failed write leaves an entry as well, with
        // its result beside it.
        turn.tool_effects.push_back(write_effect("writing the file `" + py_str(fname) + "`", tool_result));
    }

    if (tool_name == "write_chat_file" && ok) {
        announce_written_file(turn, tool_result, text_before_tool);
        return false;
    }
    if (tool_name == "list_chat_files") {
        last_result = file_list_text(tool_result);
        follow_up_on_list(turn, last_result, current_response);
        return true;
    }
    // A failed listing does not get this far, since the branch above has already reported it to
    // the model. A failed write does.
    if (!ok) {
        // The same call would fail again in every round: the user is told why at once.
        turn.reply_text_raw = "Error: " + py_str(json_get(tool_result, "error", "Unknown error"));
        return false;
    }
    return true;
}

}  // namespace

void run_chat_file_tool_loop(TurnState& turn) {
    // The project-file loop tests has_project the other way round, so at most one of the two loops
    // works on a turn.
    if (active_pack() != "general" || has_project(turn.ctx)) return;
    std::string last_result;
    run_tool_rounds(
        turn, "[CHAT FILE]",
        [&turn, &last_result](int, std::string& current_response) {
            return run_round(turn, current_response, last_result);
        },
        last_result);
}

}  // namespace irvo::turn
