#pragma once

// What the code pack's model call and its tool rounds share between their files. Not part of the
// area's interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/core/core.h"
#include "tarvel/turn/code_pack.h"
#include "common/http_client/http_client.h"
#include "common/json/json.h"

namespace irvo::turn {

// Rounds of tool calls a turn may run before it gives up.
inline constexpr int kMaxCodePackRounds = 60;

// A find that matched a single file shows the model its whole text up to this size; of a larger
// text file only the first kFoundFileWindowLines lines, within the same number of bytes; of a
// binary file a short note.
inline constexpr std::uint64_t kFoundFileWholeBytes = 128 * 1024;
inline constexpr std::int64_t kFoundFileWindowLines = 200;

// The final answer is streamed in pieces of this many characters.
inline constexpr std::size_t kCodePackChunkSize = 240;

// The opening of a compact tool call in a reply.
inline constexpr std::string_view kToolCallMarker = "{\"tool_name\"";

// Posts the turn's message list to the cloud chat with the code-pack model: {"messages", "mode",
// "pack_id": "code", "model", "provider": "anthropic"}, and "attachments" (the request's, or [])
// for the turn's first call only. Answers the cloud's answer as read once.
core::CloudAnswer post_code_pack_chat(TurnState& turn, const CodePackTurn& code, bool with_attachments);

// The reply of a successful cloud answer, stripped: "" when the body is an empty value or its
// `reply` is missing or empty. Throws when the body is no JSON, not an object, or its reply is not
// text.
std::string code_pack_reply_text(const core::CloudAnswer& answer);

// The progress line shown before a tool runs, for the tools that have one.
std::optional<std::string> code_pack_progress_line(const std::string& tool_name, const Json& tool_args);

// What the model is told of one tool's result.
std::string code_pack_result_text(const std::string& tool_name, const Json& tool_result, std::int64_t workspace_id);

// After a successful write: the file joins the project memory's file structure, the workspace's
// snippet, summary and history are written anew, and the user sees a confirmation line.
void record_code_pack_write(TurnState& turn, CodePackTurn& code, const Json& tool_result);

// What the model is told in place of a keychain command's output.
inline constexpr std::string_view kKeychainOutputWithheld = "[Keychain output was shown to the user only.]";

// A shell command's result that holds keychain output ("keychain_output" true): its output (both
// streams) is shown to the user (keychain_output_block); answers the result as the model may see
// it, each stream that held something replaced by kKeychainOutputWithheld.
Json show_keychain_shell_output(TurnState& turn, const Json& tool_result);

// Streams the final answer, stores it with the summary update and ends the turn; throws
// ConversationGone, storing nothing, when the conversation was deleted meanwhile.
void deliver_code_pack_answer(TurnState& turn, CodePackTurn& code);

}  // namespace irvo::turn
