#pragma once

// The general pack's tool loops: after the cloud's answer, the model may call project-file tools
// (a project chat) or chat-file, mail, calendar and shell tools (any other chat) by writing a tool
// call into its reply. Not part of the area's interface.

#include <string>
#include <string_view>

#include "tarvel/turn/turn_internal.h"
#include "common/json/json.h"

namespace irvo::turn {

// The project-file tool loop of a project chat: leaves the final answer in turn.reply_text_raw.
void run_project_file_tool_loop(TurnState& turn);

// The chat-file tool loop of a chat without a project: leaves the final answer in
// turn.reply_text_raw and the files it made in turn.generated_files.
void run_chat_file_tool_loop(TurnState& turn);

// One call of the chat-file loop that names a mail, calendar or shell tool.
struct ChatToolCall {
    std::string tool_name;
    Json tool_params = Json::object();
    std::string current_response;  // the reply that holds the call
    std::string text_before_tool;  // that reply before the call, trimmed
};

// Whether `tool_name` is one of the mail, calendar and shell tools.
bool is_mail_calendar_shell_tool(std::string_view tool_name);

// Runs a mail, calendar or shell tool: every path sets turn.reply_text_raw and ends the loop.
// The chat-file loop has only logged the call ("[CHAT FILE] Tool call: ..."); the progress line,
// the run, the shell's "[CHAT FILE] Tool result: ..." line and the answer are the tool's own. A
// failure it throws ends the loop with the reply as the answer ("[CHAT FILE] Tool execution
// error: ...").
void run_mail_calendar_shell_tool(TurnState& turn, const ChatToolCall& call);

}  // namespace irvo::turn
