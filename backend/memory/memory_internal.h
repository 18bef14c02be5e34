#pragma once

// Helpers shared by several operations of this area; not part of its interface.

#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "common/json/json.h"

namespace irvo::memory {

// A failure as the log lines show it: its kind (the exception's type name) and its message,
// "<kind>: <message>".
std::string describe_failure(const std::exception& failure);

// The text trimmed, with every run of white space inside it replaced by one blank.
std::string collapse_white_space(std::string_view text);

// A text value of a stored message row: "" when `key` is missing or holds an empty value
// (null, false, 0, "", [] or {}), the text (repaired where it is not valid UTF-8) when it
// holds one. Throws std::invalid_argument when the row is not an object or the value is of
// another kind.
std::string row_text(const Json& row, std::string_view key);

// True when one of `phrases` occurs anywhere in `text` (a plain substring test).
bool contains_any(std::string_view text, std::span<const std::string_view> phrases);

// Throws std::invalid_argument "A string literal cannot contain NUL (0x00) characters." when
// `text` holds NUL: the database's text type cannot store it, and the client library would
// silently cut the text there.
void refuse_nul(std::string_view text);

}  // namespace irvo::memory
