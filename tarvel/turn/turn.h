#pragma once

// The streaming turn engine: one assistant turn of a chat, produced as the chat event stream.
//
// The chat pipeline stores the user's message, prepares the message list and hands the turn its
// inputs (TurnContext). The turn then checks the cloud key, builds the system text with the
// user's skills and the pack persona, and takes its road: the general turn asks the cloud chat or
// web search for the answer, streams it in pieces with its citations and end, and stores it with
// the conversation summary, the citations and vector memory. In the general pack the model may
// first call tools by writing them into its reply (general_tools.h): project-file tools in a
// project chat, otherwise chat-file (downloadable documents, kept on the stored answer), mail,
// calendar and shell tools, for up to five rounds. A turn in video mode takes the video
// road instead (video_mode.h): the cloud generates the video, the road saves it and stores its own
// reply. In the code pack the turn takes the code-pack road (code_pack.h): it settles the turn's
// workspace, answers the workspace commands itself and otherwise asks the model with its own
// message list built from the workspace, runs the model's tool calls on the workspace for up to
// 60 rounds, and streams and stores the final answer itself.
//
// Chat event stream: every event is two chunks, "event: <name>\n" and
// "data: <one-line JSON>\n\n" (", " and ": " separators, non-ASCII escaped); a failed turn ends
// with one block without an event line, "data: {\"error\": <text>}\n\n".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tarvel/messaging/messaging.h"
#include "tarvel/storage/storage.h"
#include "common/http/request.h"
#include "common/http/stream.h"
#include "common/ids/ids.h"
#include "common/json/json.h"

namespace irvo::turn {

// The values the chat pipeline hands to one turn. The turn reads them, except the prepared list
// of messages, which it takes over as the start of what it sends (see run_turn).
struct TurnContext {
    UserId user_id{};
    ConversationId conversation_id{};         // the conversation the user's message was stored under
    std::string message_text;                 // the user's message, trimmed
    Json messages_for_model = Json::array();  // [{"role", "content"}]: system first, user last
    std::string mode_tag = "fast";            // "video", "max", "heavy" or "fast"
    std::string skill_category;               // the request's, trimmed: the skills to load ("" none)
    std::optional<std::int64_t> project_id;   // the conversation's project
    Json workspace_id;                        // as sent
    Json raw_attachments = Json::array();     // as sent: a list of objects ([] when none)
    Json history_rows = Json::array();  // stored rows before the new message, oldest first
    Json client_time_ms;                // as sent
    std::string client_tz;
    std::string scope = "NONE";   // "NONE", "FILE", "WEB" or "BOTH"
    bool scan_requested = false;  // a project turn: the answer is sanitised
    std::int64_t scan_hits = -1;
    // Whether the turn may draw on the user's recent e-mail (not for turns relayed from channels
    // that do not speak for the user).
    bool inbox_context = true;
    // Who the turn speaks for: the tools it may run follow from it (messaging::turn_may_run_tool).
    messaging::TurnOrigin origin = messaging::TurnOrigin::local;
    // The watch on the conversation (required), made before the intake found it there: the turn
    // looks at it before each cloud call that carries the conversation's text and after a chat
    // call, and stores its vector memory under it.
    std::shared_ptr<const storage::ConversationWatch> conversation_watch;
};

// How a turn ended, for consumers that read the stream in process.
struct TurnOutcome {
    // The failure's text when the turn failed: the text of its error block, or the refusal text of
    // a cloud call that failed. Nothing when it answered.
    std::optional<std::string> failure;
};

// Runs one turn, writing its chunks to `client` as they are produced. Whatever becomes of the
// client (it hangs up, resets, stalls until its connection is cut, or stops sending), the turn
// runs to its end and stores its answer exactly as for a client that read it: once `client`
// throws ClientDisconnected, the chunks are dropped and nothing more is sent. A failure ends in
// the error block; storage failures after the answer are logged.
// The turn takes over context.messages_for_model (left empty), the start of what it sends, so
// that a long message is not copied; it only reads the rest of the context.
TurnOutcome run_turn(TurnContext& context, StreamWriter& client);

// The code-pack tool dispatcher

// Runs one tool call of the code-pack turn on the workspace `workspace_id` (the turn's own id;
// a workspace id among the parameters is never used) for a turn of `origin`: a tool that
// messaging::turn_may_run_tool refuses to it, or a keychain command (messaging::is_keychain_command)
// of a turn whose answer may not show keychain output, answers {"ok": false, "error": "<name> is
// not allowed in this chat"} and runs nothing. Otherwise the workspace primitive (workspaces::)
// or project-memory operation (wsmemory::) of the same name (`get_project_context` answers
// {"ok": true, "project"}), its answer returned unchanged. The file tools take `file_path` for a
// missing `path`, copied into `args`.
// Never throws: a refusal of a primitive answers {"ok": false, "error": its detail,
// "status_code"}, any other failure {"ok": false, "error": its kind and message}, an unknown
// name {"ok": false, "error": "unknown_tool: <name>"}.
Json _run_code_pack_tool(const std::string& tool_name, std::int64_t workspace_id, Json& args,
                         messaging::TurnOrigin origin);

}  // namespace irvo::turn
