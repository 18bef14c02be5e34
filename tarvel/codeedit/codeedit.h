#pragma once

// Code-pack edit engine: tool calls read from model replies, the two patch appliers and the
// message detectors of the code-pack turn.
//
// Message detectors: pure tests over short user messages of the code-pack turn. Each works
// on the message stripped of surrounding white space and lower-cased, and compares characters
// only (no stemming, no word boundaries beyond the separators named below). They never throw
// and may run on any thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/ids/ids.h"
#include "common/json/json.h"

namespace irvo::codeedit {

// Result of the approval test, with the message's shortness that the rejection test needs.
struct ApprovalCheck {
    bool is_approval = false;       // a short go-ahead ("yes", "ok, go ahead", "lfg", ...)
    bool is_short_message = false;  // the normalised message has fewer than 30 characters
};

// Is the turn's message a short approval? The message is short when its normalised text has
// fewer than 30 characters; a short message approves when it equals an approval word or
// starts with one followed by a space, comma or period.
ApprovalCheck codepack_is_approval(std::string_view message_text);

// Is the latest user message a short refusal? It refuses when the turn's message is short
// and the text equals a rejection word or starts with one followed by a space or comma (a
// period does not count here). The text is normalised again, which changes nothing for an
// already normalised text.
bool codepack_is_rejection(std::string_view last_user_msg, bool is_short_message);

// =============================================================================================
// Tool calls in model replies
//
// The model asks for a tool by writing a JSON object whose first key is "tool_name", with the
// arguments under "parameters", anywhere in its reply: alone, among prose, in a code fence,
// pretty-printed, several per line. An object directly after another character than the text's
// start, a line feed, a carriage return or a space (a backtick, a colon, ...) is an example in
// prose and is skipped. Two XML forms are read only when a reply holds no JSON call:
//   <tool_name>NAME</tool_name> <tool_parameters><ARG>value</ARG>...</tool_parameters>
//   <invoke name="NAME"><parameter name="ARG">value</parameter>...</invoke>

// One tool call taken from a reply.
struct ToolCall {
    Json name;       // the value of "tool_name" as written (normally text); the XML forms: the name
    Json arguments;  // the value of "parameters", any JSON type, {} when absent; the XML forms: an
                     // object of stripped texts, "workspace_id" as an integer
};

// Reads the tool calls of the replies of one code-pack turn; made fresh for every turn and used
// by that turn's thread alone.
class ToolCallExtractor {
public:
    // Longest reply read, in bytes: the rest of a longer reply is not searched.
    static constexpr std::size_t kMaxReplyBytes = 4 << 20;

    // The code-pack loop's count of requests to resend a broken call. The extractor never reads
    // or changes it.
    int retries = 0;

    // Every tool call of the reply, in text order; empty when the reply holds none (the final
    // answer). Argument values reach the caller exactly as the model wrote them. Malformed or
    // skipped objects are passed over; every step is logged as a "[DEBUG EXTRACT]" line. Throws
    // std::invalid_argument only when an XML call's "workspace_id" is not an integer.
    std::vector<ToolCall> extract_all_tool_calls(std::string_view response_text) const;
};

// =============================================================================================
// PATCH_V2 text patches
//
// A PATCH_V2 text is the line "PATCH_V2", then blocks separated by blank lines, each six kinds of
// lines in a row:
//   FILE: <path below the workspace root>
//   ACTION: CREATE_FILE | DELETE_FILE | REPLACE_RANGE | INSERT_AFTER | REPLACE_ANCHOR
//   TARGET: <"start end" line numbers for REPLACE_RANGE, the anchor text for the anchor actions>
//   CONTENT:
//   <content lines, taken as they stand>
//   END_FILE
// Lines end at LF, CR LF or a lone CR, as the workspace read counts them (a form feed or U+2028
// inside a line is part of it). Files are read and written as UTF-8; an edit keeps the line ends
// of the file and its byte-order mark, which is no part of the text the edit sees, and new lines
// take the line end the file uses most. A UTF-16 file is not edited (the block fails).

// Applies a PATCH_V2 text to the files under `workspace_root`. The whole text is parsed before
// any file is touched; then the blocks run in order, each reading its file afresh, and the first
// failing block ends the run with the blocks before it applied. Answers {"ok": true, "changed":
// [{"file", "action"[, "target"]}, ...]} or {"ok": false, "error": text}. Every path is confined
// to the root by its real path (see confine_path), so no link leads a write outside; a root that
// is not an absolute path confines nothing and every block fails as escaping it. Throws, with
// earlier blocks applied, when a file cannot be read or written, is not valid UTF-8, is a folder
// where a file is needed, or when the root is not a folder.
Json apply_patch_v2(std::string_view workspace_root, std::string_view patch_body);

// =============================================================================================
// Stored workspace diffs
//
// Rows of `workspace_change_events` hold a git-style unified diff of a workspace; the newest
// usable one is applied with git's apply command (in a git working tree) or the patch program.

// Applies the newest stored diff of workspace `ws_id` (owned by user `uid`) whose text holds
// "diff --git" and "@@": every path the diff names (headers on both sides, ---/+++ lines, renames
// and copies, quoted names; lines that a hunk header counts as its content name nothing, as the
// tools read them) must stay inside the workspace by its real path, every header path
// must exist, and no symbolic-link mode or binary patch is accepted. Then a dry run and the real
// run, each bounded in time, and the outcome recorded on the row (`applied_at`, `apply_ok`,
// `apply_log`, `apply_dry_run_log`). Answers
//   {"ok": false, "error"} for a refusal (nothing run, nothing written),
//   {"ok": false, "event_id", "error": "Dry-run failed.", "dry_run_log"},
//   {"ok", "event_id", "touched_paths" (sorted), "dry_run_log", "apply_log"} after the real run.
// Database failures and a tool that cannot be started are thrown.
Json apply_latest_workspace_patch_v1(UserId uid, WorkspaceId ws_id);

}  // namespace irvo::codeedit
