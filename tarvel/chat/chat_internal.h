#pragma once

// Pieces of the chat pipeline shared by its steps; not part of the area's interface.

#include <cstdint>
#include <optional>
#include <string>

#include "tarvel/chat/chat.h"

namespace irvo::chat {

// The conversation's project: its project_id when the conversation belongs to `user_id` and the
// id is neither null nor 0. Database failures reach the caller.
std::optional<std::int64_t> read_conversation_project(std::int64_t conversation_id, std::int64_t user_id);

// The conversation number of a request: a whole number above 0, given as a JSON integer, a float
// without a fraction, or text holding a decimal integer (white space around it allowed).
// Nothing for any other value.
std::optional<std::int64_t> conversation_number(const Json& value);

// The fact that a message declares with one of the remember prefixes ("remember this exactly:",
// "remember this:", "remember:", "save this:", "store this:", "add to memory:", in any letter
// case, at its very start), when it has 8 characters or more.
std::optional<std::string> declared_fact(const std::string& message_text);

}  // namespace irvo::chat
