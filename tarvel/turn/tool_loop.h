#pragma once

// Pieces shared by the general pack's tool loops (project-file and chat-file). Not part of the
// area's interface.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/turn/turn_internal.h"
#include "common/http_client/http_client.h"
#include "common/json/json.h"

namespace irvo::turn {

// Each loop runs at most this many rounds of one tool call each.
inline constexpr int kMaxToolRounds = 5;

// What a follow-up call after a project or chat file tool asks for.
inline constexpr std::string_view kFollowUpProvider = "anthropic";
inline constexpr std::string_view kFollowUpModel = core::kHaikuModel;

// One round of a tool loop: runs the tool call of `current_response`. Returns false when the loop
// ends (the round has set the answer); otherwise the round has put the model's new reply in
// `current_response`.
using ToolRound = std::function<bool(int tool_round, std::string& current_response)>;

// Runs up to kMaxToolRounds rounds on the turn's answer and leaves the final answer in
// turn.reply_text_raw. A round's failure ends the loop with the reply it examined as the answer
// and a log line under `tag` ("<tag> JSON parse error: ..." for a follow-up answer that is no
// JSON, "<tag> Tool execution error: ..." for any other); after the last round ("<tag> Max tool
// rounds reached") the latest reply is the answer, unless it is itself a tool call: a call that
// no round will run is never shown as the answer, and `last_result` (the text the last tool's
// result or error gave the model) takes its place.
void run_tool_rounds(TurnState& turn, std::string_view tag, const ToolRound& round, const std::string& last_result);

// Whether the turn's chat belongs to a project (a project id that is set and not 0).
bool has_project(const TurnContext& ctx);

// Whether a call runs a keychain command (a shell command naming "security " or "dump-keychain"),
// whose parameters and output must stay out of log lines.
bool is_keychain_call(std::string_view tool_name, const Json& tool_params);

// A tool call's "tool_name" (its text form; "" when absent) and "parameters" ({} when absent).
struct ToolCallParts {
    std::string tool_name;
    Json tool_params = Json::object();
};

// Reads the parts of a parsed call; a call that is no record fails.
ToolCallParts tool_call_parts(const Json& tool_call);

// Fails unless the call's parameters are a record.
void require_record_parameters(const Json& tool_params);

// Whether a tool's result or a mail or calendar answer record says "ok" (a true-like value).
bool answer_ok(const Json& answer);

// The value under `key` of a result entry; a failure naming the key when it is missing.
const Json& required_field(const Json& record, std::string_view key);

// A follow-up call after a tool ran: appends the assistant entry (`current_response`) and the user
// entry (`report`) to turn.messages, then posts the whole list to the address of the turn's first
// cloud call, with the turn's mode and pack and the given provider and model. Answers the reply,
// which is never blank. A call that brings no reply (no connection, a time-out, a status outside
// the 200 range, an answer that is no JSON record, a reply that is no text or blank) fails the
// turn (TurnFailed).
std::string tool_follow_up_call(TurnState& turn, const std::string& current_response, const std::string& report,
                                std::string_view provider, std::string_view model);

// The model's answer once it has read `report` (a tool's result, a mail, the calendar): the
// trimmed reply of a follow-up call (tool_follow_up_call with kFollowUpProvider and
// kFollowUpModel). A call that brings no reply is logged as `failure_log` and its text when
// `failure_log` is not empty, and fails the turn (TurnFailed).
std::string report_to_model(TurnState& turn, const std::string& current_response, const std::string& report,
                            std::string_view failure_log);

// Fails the turn (TurnFailed: "The tool <name> is not available in this chat.") unless it may run
// the tool (messaging::turn_may_run_tool, with the "command" parameter of a shell call).
void require_tool_allowed(const TurnState& turn, const std::string& tool_name, const Json& tool_params);

}  // namespace irvo::turn
