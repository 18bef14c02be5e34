#pragma once

// Messaging relay and integrations: the cloud relay socket and its threads, the Telegram and Slack
// bridges with the e-mail reply approval, drafts for incoming e-mail, the daily morning briefing
// with its scheduler thread, the Gmail, Slack and Telegram pairing routes, and the e-mail context
// that chat turns ask for.
//
// Threads. The relay thread "ws-relay" alone owns the relay's WebSocket: it connects,
// authenticates, answers pings, keeps the connection alive, reassembles messages and writes every
// outgoing frame, and only once the cloud has accepted the key. Incoming frames are handed to a
// second thread ("ws-relay-turns") that runs the handlers one at a time, so the connection stays
// alive while a handler waits for a long chat turn: the user's own chat first, then in order of
// arrival, with a bound on what one sender may have waiting. Every sender, handlers included,
// goes through the relay's bounded outgoing queue and waits a bounded time for the outcome;
// replies are held there (and sent once) while they cannot go out. The briefing thread wakes every
// 30 seconds and runs the briefing once a day at 07:00 local time.
//
// Chat turns of the bridges are posted to the system's own route "/api/chat/stream" over the
// loopback address, with a header that tells the chat route who the turn speaks for (TurnOrigin).

#include <optional>
#include <string>
#include <string_view>

#include "common/http/application.h"
#include "common/http/request.h"
#include "common/process/process.h"

namespace irvo::messaging {

// =============================================================================================
// The cloud key

// `_get_ws_token`: the local_api_key of the newest settings row (storage::newest_cloud_key), or
// nothing (no row, null or empty key). A database failure prints "[WS_CLIENT] DB error: <text>"
// and gives nothing; never throws.
std::optional<std::string> _get_ws_token();

// =============================================================================================
// The relay

// The relay URL: the cloud base URL with "https://" made "wss://" and "http://" made "ws://",
// followed by "/api/local/ws/relay".
std::string relay_url(std::string_view cloud_base_url);

// `_start_ws_relay`: starts the process's relay (options from the settings) and prints
// "[WS_CLIENT] Background relay thread started". A second call while it runs does nothing.
void _start_ws_relay();

// Stops the process's relay and waits for its threads; the link then never connects again.
void stop_ws_relay();

// =============================================================================================
// Who a chat turn speaks for
//
// The bridges mark their loopback chat calls with kTurnOriginHeader, whose value carries a
// random secret of this process, so no other client can claim a bridge's origin. The chat route
// asks turn_origin() and the turn keeps to turn_permissions() of the answer.

enum class TurnOrigin {
    local,               // no bridge: the front end or another local client
    owner_channel,       // the paired Telegram chat (the user)
    restricted_channel,  // any other Telegram chat, Slack, and the draft of an incoming e-mail
};

inline constexpr std::string_view kTurnOriginHeader = "X-Irvo-Turn-Origin";

// The header value of a bridge's call. Never log it.
std::string turn_origin_header_value(TurnOrigin origin);

// The origin of a chat request: local without the header; the bridge's origin when the header
// holds this process's secret; restricted for any other value of the header.
TurnOrigin turn_origin(const Request& request);
TurnOrigin turn_origin_of_header(const std::optional<std::string>& header_value);

// What a turn may do. Every flag is denied unless granted: none() grants nothing (the outsiders'
// turns), all() every flag of kTurnPermissionFlags.
struct TurnPermissions {
    bool shell_tool = false;
    bool keychain_tool = false;
    bool mail_tools = false;
    bool calendar_tools = false;
    // The tools that read, list or write the user's files: the chat's documents, the project's
    // files and videos, the code workspace and its memory.
    bool file_tools = false;
    bool inbox_context = false;  // maybe_inject_email_context runs for the turn
    // The user's skill files go into the turn's prompt.
    bool owner_skills = false;
    // False when the answer leaves through a messaging channel: keychain output must then stay
    // out of the streamed answer (the turn shows a placeholder in its place) and out of logs.
    bool keychain_output_in_answer = false;
    // The user's memory: the remembered facts and the vector recall of the other conversations go
    // into the turn. Without it the turn has its own conversation's history, summary and recall only.
    bool owner_memory = false;
    // The turn adds to the user's memory: declared facts and the vector memory of its messages.
    bool memory_writes = false;
    // The turn may switch the messaging mode that every channel's turns run in.
    bool switch_mode = false;

    static TurnPermissions none();
    static TurnPermissions all();
};

// Local turns: all(); the user's own channel: all() but keychain output in the answer; every
// other channel: none().
TurnPermissions turn_permissions(TurnOrigin origin);

// Whether a shell command reaches the keychain: its text holds "security " or "dump-keychain", or
// one of its words (split as the shell splits them, quotes and backslashes removed, any case),
// or of the commands nested in its quoted words, "$( )" and backticks, names the program
// "security" (with or without a path), a keychain query ("find-generic-password",
// "find-internet-password", "dump-keychain") or a keychain file (".keychain", ".keychain-db").
bool is_keychain_command(std::string_view shell_command);
// Shown in progress lines and logs in place of a keychain command: its arguments name what it reads.
inline constexpr std::string_view kKeychainCommandShown = "(keychain command; its arguments are not shown)";

// Where the keychain tool's output may go in a run_watched_for_keychain run.
enum class KeychainToolOutput {
    // Straight to the run's own standard output or standard error, or to /dev/null: a redirect to
    // a file, a pipe into another command, a command substitution or tee is refused, so that no
    // secret is left behind in a file for a later command to read out.
    own_output_only,
    // Anywhere: only for this system's own fixed query, whose pipeline filters the tool's output.
    anywhere,
};

// A shell command run watched for the keychain tool: the run, and whether the tool ran.
struct KeychainWatchedRun {
    ProcessResult result;
    bool keychain_tool_ran = false;
};

// Runs `spec` (a shell command) with a private folder first on its PATH that holds a `security`
// stand-in, which tells whether the command ran the keychain tool, whatever its text looks like (a
// script it wrote, a name it put together, a text it decoded): the stand-in writes a mark into the
// run's mark pipe (descriptor 9), which the command cannot take back, refuses (exit 126) when that
// descriptor is not the run's mark pipe or when it runs under a tracer (a debugger, strace: where
// /proc tells, just before the tool starts), refuses (exit 1) when its output would go elsewhere
// than `output` allows (with own_output_only also when the tool's own arguments would write a
// file: export -o and its kin, or its interactive mode), and otherwise runs the real tool of the
// original PATH (without one it ends as the shell does for a program it cannot find: exit code
// 127); each reason on standard error. What it checks against (the run's pipes, /dev/null) and the
// stat it checks with are written into its text when the run starts, never taken from the
// command's environment or PATH, and its shell takes no functions from the environment. Where a
// keychain tool is there to guard (a `security` program on the command's PATH or the system's
// default search path, looked for once as the run starts), every process the command starts ends
// with it (ProcessSpec::end_leftovers), so none runs the tool once the folder is gone, and
// result.leftovers_ended tells whether any was left to end; elsewhere background jobs go on as in
// any shell. A command that calls the tool by a full path, or changes PATH or the stand-in itself,
// is not seen.
// Throws std::system_error when the stand-in cannot be made, and what run_process throws.
KeychainWatchedRun run_watched_for_keychain(ProcessSpec spec,
                                            KeychainToolOutput output = KeychainToolOutput::own_output_only);

// The line a shell command's result gets when the processes it left running were ended with it
// (ProcessResult::leftovers_ended), so that the model does not take a server it started for running.
inline constexpr std::string_view kLeftoversEndedNote =
    "[The processes this command left running in the background were ended when it finished: a keychain "
    "tool is installed here, so nothing a shell command starts outlives it.]";

// `stream` (a command's output as shown) with kLeftoversEndedNote as a line of its own at its end.
std::string with_leftovers_ended_note(std::string_view stream);

// Whether a turn of `origin` may run the tool `tool_name`: the permission kToolPermissions (the
// tool permission table, turn_permissions_internal.h) names for it, file_tools for any other
// name; a keychain command of "run_shell_command" (is_keychain_command of `shell_command`) needs
// keychain_tool as well.
bool turn_may_run_tool(TurnOrigin origin, std::string_view tool_name, std::string_view shell_command = "");

// =============================================================================================
// E-mail context for chat turns

// For a message that speaks of mail ("email", "inbox", "mail", "gmail", "messages", "unread" as
// substrings of the lower-cased text), the user's ten newest mails from the cloud as one text
// block (one line a mail; the senders' fields on one line each, with round brackets for square
// ones, so that none ends the block), or the no-mail note; the empty text otherwise and on any failure (printed as
// "[GMAIL] Inject error: <text>"). The turn appends it to the last user message. Only for turns
// whose permissions allow the inbox context.
std::string maybe_inject_email_context(const std::string& message_text);

// =============================================================================================
// Chat event streams of the bridges' turns

// Whether a chat event stream marks its turn as failed: the text of the first data object with an
// "error" member (the error block of a failed turn, or the end of a turn the cloud refused).
std::optional<std::string> stream_failure(std::string_view stream);

// =============================================================================================
// Morning briefing

// Starts the process's briefing thread once; stop_briefing_thread ends it.
void start_briefing_thread();
void stop_briefing_thread();

// =============================================================================================
// Routes (each registered where the application's assembly order puts it)

void register_gmail_send_route(Application& app);     // POST "/api/gmail/send"
void register_slack_pair_route(Application& app);     // POST "/api/slack/pair"
void register_briefing_test_route(Application& app);  // POST "/api/briefing/test"
void register_telegram_pair_route(Application& app);  // POST "/api/telegram/pair"
void register_gmail_connect_route(Application& app);  // GET "/api/gmail/connect"

}  // namespace irvo::messaging
