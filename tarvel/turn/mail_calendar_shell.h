#pragma once

// The mail, calendar and shell tools of the chat-file loop: their cloud requests, their
// follow-up calls and the shell runner. Not part of the area's interface.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/messaging/messaging.h"
#include "tarvel/turn/general_tools.h"
#include "tarvel/turn/tool_loop.h"
#include "common/files/files.h"
#include "common/json/json.h"

namespace irvo::turn {

// The longest run of one shell command.
inline constexpr std::chrono::seconds kShellTimeout{120};

// The mail and calendar requests' time-out.
inline constexpr std::chrono::seconds kMailCalendarTimeout{15};

// The command run in place of any command that asks to dump the keychain: the service name of
// the "irvo" keychain item, never its password.
inline constexpr std::string_view kKeychainQuery =
    "security find-generic-password -a \"irvo\" 2>/dev/null | grep \"svce\" | awk -F'\"' '{print $4}'";

// What the user is told when the keychain query cannot run here.
inline constexpr std::string_view kKeychainNotAvailable =
    "Keychain not available: this system has no security program.";

// Stored (summary and vector memory included) in place of an answer that showed keychain output.
inline constexpr std::string_view kKeychainStoredPlaceholder =
    "[Keychain output was shown to the user and is not kept.]";

// Shown in the progress line in place of a keychain command.
inline constexpr std::string_view kKeychainCommandShown = messaging::kKeychainCommandShown;

// The value of `record[key]` in its text form, `fallback` when the key is absent. Throws when
// `record` is not a record.
std::string value_text(const Json& record, std::string_view key, std::string_view fallback = "");

// The text of `params[key]` as the model wrote it: "" when absent or null; throws when the value
// is not text (or `params` is not a record).
std::string param_string(const Json& params, std::string_view key);

// One mail or calendar request to CLOUD_BASE_URL + `path`, with the stored cloud key, the
// time-out above and a capped answer; `body` goes as JSON when given. Answers the answer's JSON
// record: whatever the status when the record states a refusal ("ok" false), else only for a
// success status. Throws when no key is stored, on any failure to get an answer, for a failed
// status without a stated refusal ("Cloud error (<status>): <detail>"), and when the answer is not
// a JSON record; throws ConversationGone when the turn's conversation was deleted (the request is
// then not sent, or its answer not given).
Json mail_calendar_request(std::string_view method, std::string_view path,
                           const std::optional<Json>& body = std::nullopt);

// The shell executor: runs the "command" parameter (the keychain query in place of a command
// that dumps the keychain) through /bin/sh in the home folder, with standard input from
// /dev/null, in its own process group, without this system's secrets in its environment, its
// output read with a cap, watched for the keychain tool (messaging::run_watched_for_keychain;
// whether it ran goes to `keychain_tool_ran` when given; where a keychain tool is installed, every
// process it starts ends with it, and the stream the model is told, "stdout" for a run that
// succeeded and "stderr" otherwise, ends with messaging::kLeftoversEndedNote when one was left to
// end). Answers {"ok", "returncode", "stdout", "stderr"} for a finished run or {"ok": false,
// "error"}; never throws for a failed run.
Json run_shell_tool_command(const Json& tool_params, std::chrono::milliseconds timeout = kShellTimeout,
                            bool* keychain_tool_ran = nullptr);

// The tools, each from its progress line to its answer in turn.reply_text_raw.
void run_mail_tool(TurnState& turn, const ChatToolCall& call);
void run_calendar_tool(TurnState& turn, const ChatToolCall& call);
void run_shell_tool(TurnState& turn, const ChatToolCall& call);

}  // namespace irvo::turn
