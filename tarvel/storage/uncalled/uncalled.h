#pragma once

// The storage area's functions that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <cstdint>
#include <optional>
#include <string>

#include "common/ids/ids.h"
#include "common/json/json.h"

namespace irvo::storage {

// Stores one message and returns its id. `attachments`, when given and not empty, must be a JSON
// list (std::invalid_argument otherwise); it is stored as given, else [] is stored. Neither the
// conversation nor the role is checked.
// Instead: a message is stored only while its conversation is the user's (insert_owned_message),
// so that none outlives a conversation deleted while its turn runs.
MessageId insert_message(UserId user_id, ConversationId conversation_id, const std::string& role,
                         const std::string& content, const std::optional<Json>& attachments = std::nullopt);

// Every message of the conversation, oldest first: a JSON list of {"id", "role", "content",
// "created_at", "attachments", "citations"}; attachments and citations are [] when null or empty.
// Instead: the GET messages route (get_conversation_messages) writes the same list piece by piece
// as the client takes it.
Json list_messages(std::int64_t conversation_id);

// The stored messages of a conversation as a list of {"role", "content"}, oldest first; a role
// other than "user", "assistant" or "system" becomes "assistant".
// Instead: a turn reads its history with list_recent_messages.
Json build_history_for_conversation(std::int64_t conversation_id);

}  // namespace irvo::storage
