#pragma once

// The code pack's road of the turn: the set-up and prompt, the chat commands that answer without
// the model, the model call with its tool rounds, and the tool execution with its feedback. Not
// part of the area's interface.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/codeedit/codeedit.h"
#include "tarvel/turn/turn_internal.h"
#include "common/json/json.h"

namespace irvo::turn {

// The state of one code-pack turn, handed from stretch to stretch of the road.
struct CodePackTurn {
    // Set-up and prompt
    std::int64_t workspace_id = 0;  // the turn's workspace, always positive once set up
    double code_pack_start = 0;     // wall-clock seconds at which the road began
    std::string model_name;         // the model named in every code-pack cloud call
    Json messages = Json::array();  // system prompt, recent history, the user turn; grown by the rounds
    bool is_short_message = false;  // the trimmed, lower-cased message has fewer than 30 characters

    // Model call and tool rounds
    std::string current_response;                  // the reply the current round examines
    codeedit::ToolCallExtractor extractor;         // fresh per turn; holds the JSON-fix counter
    std::chrono::milliseconds progress_pause{50};  // after each progress line, before its tool runs
};

// Sends `text` as the turn's last message, then the end of the turn.
inline void send_final_message(TurnState& turn, const std::string& text) {
    turn.emit("message", Json{{"delta", text}});
    turn.emit("done", Json::object());
}

// The same for a turn that failed: its end carries the failure, so no reader takes the text for
// an answer.
inline void send_failed_message(TurnState& turn, const std::string& text, const std::string& failure) {
    turn.emit("message", Json{{"delta", text}});
    turn.emit("done", Json{{"error", failure}});
}

// The number of the workspace's rows in the file index. Throws on a database failure.
std::int64_t indexed_file_count(std::int64_t workspace_id);

// Logs the pack decision, sends "Thinking…", settles the workspace (indexing it when it has no
// index rows) and builds the message list. Returns false when the turn has ended here (no
// workspace: the hint and the end have been sent).
bool set_up_code_pack(TurnState& turn, CodePackTurn& code);

// Answers a workspace command (INDEX WORKSPACE, APPLY V2, APPLY PATCH, show lines, find file)
// without the model. Returns true when a command answered and the turn has ended.
bool run_codepack_command(TurnState& turn, const CodePackTurn& code);

// Sends the message list to the cloud model, runs the tool rounds, streams the final answer,
// stores it and ends the turn.
void run_code_pack_rounds(TurnState& turn, CodePackTurn& code);

// Runs one round's tool calls against the workspace, feeds their results back to the model and
// returns its next reply; nothing when the turn has ended here (a refused follow-up call).
std::optional<std::string> run_code_pack_tools(TurnState& turn, CodePackTurn& code,
                                               const std::vector<codeedit::ToolCall>& tool_calls, int round_num);

}  // namespace irvo::turn
