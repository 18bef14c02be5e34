#pragma once

// Pieces shared by the general pack's tool loops (project-file and chat-file). Not part of the
// area's interface.

#include <functional>
#include <string>
#include <string_view>

#include "backend/turn/turn_internal.h"
#include "common/http_client/http_client.h"
#include "common/json/json.h"

namespace irvo::turn {

// Each loop runs at most this many rounds of one tool call each.
inline constexpr int kMaxToolRounds = 5;

// What a follow-up call after a project or chat file tool asks for.
inline constexpr std::string_view kFollowUpProvider = "anthropic";
inline constexpr std::string_view kFollowUpModel = "claude-haiku-4-5-20251001";

// One round of a tool loop: runs the tool call of `current_response`. Returns false when the loop
// ends (the round has set the answer); otherwise the round has put the model's new reply in
// `current_response`.
using ToolRound = std::function<bool(int tool_round, std::string& current_response)>;

// Runs up to kMaxToolRounds rounds on the turn's answer and leaves the final answer in
// turn.reply_text_raw. A round's failure ends the loop with the reply it examined as the answer
// and a log line under `tag` ("<tag> JSON parse error: ..." for a follow-up answer that is no
// JSON, "<tag> Tool execution error: ..." for any other); after the last round the latest reply is
// the answer ("<tag> Max tool rounds reached"). A client that has gone ends the turn between rounds.
void run_tool_rounds(TurnState& turn, std::string_view tag, const ToolRound& round);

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

// The value under `key` of a result entry; a failure naming the key when it is missing.
const Json& required_field(const Json& record, std::string_view key);

// Posts the turn's grown message list to the address of its first cloud call, with the turn's
// mode and pack and the given provider and model.
HttpResponse post_follow_up(const TurnState& turn, std::string_view provider, std::string_view model);

// The "reply" text of a successful follow-up: "" when the body or the reply is empty. A body that
// is no JSON throws JsonParseError; a body that is no record, or a reply that is no text, fails.
std::string follow_up_reply(const HttpResponse& response);

}  // namespace irvo::turn
