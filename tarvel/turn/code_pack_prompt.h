#pragma once

// The pieces of the code-pack turn's message list: the recent history, the parts of the system
// prompt that come from the clock and the workspace, and the user turn. Not part of the area's
// interface.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace irvo::turn {

// Most earlier messages the code-pack model sees.
inline constexpr std::size_t kCodePackHistoryTurns = 12;

// The newest non-blank user and assistant messages of `history_rows` (at most
// kCodePackHistoryTurns), oldest first, as [{"role", "content"}] with the content trimmed. Logs
// their number and the start of each.
Json code_pack_recent_history(const Json& history_rows);

// "## CURRENT TIME" with the client's clock shown in the server's local zone and labelled with
// the client's zone name; nothing when the clock is absent or is no usable time.
std::optional<std::string> current_time_part(const Json& client_time_ms, const std::string& client_tz);

// The parts drawn from the workspace memory document: the snippet always, the summary and the
// history of recent work only on a conversation's first turn. Guarded: a failure is logged and
// keeps the parts made before it.
std::vector<std::string> workspace_memory_parts(std::int64_t workspace_id, bool first_turn);

// "## WORKSPACE FILES" with one line per indexed file, in path order; nothing (logged) when the
// index cannot be read.
std::optional<std::string> workspace_files_part(std::int64_t workspace_id);

// The user turn: the message as text, or, when attachments (the turn's list as sent) hold images
// (projects::attachment_image; an item that holds none adds nothing), those images followed by
// the message as a text part.
Json code_pack_user_turn(const std::string& message_text, const Json& attachments);

}  // namespace irvo::turn
