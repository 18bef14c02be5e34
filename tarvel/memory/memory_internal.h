#pragma once

// Helpers shared by several operations of this area; not part of its interface.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "common/json/json.h"

namespace irvo::memory {

// The text trimmed, with every run of white space inside it replaced by one blank.
std::string collapse_white_space(std::string_view text);

// A text value of a stored message row: "" when `key` is missing or holds an empty value
// (null, false, 0, "", [] or {}), the text (repaired where it is not valid UTF-8) when it
// holds one. Throws std::invalid_argument when the row is not an object or the value is of
// another kind.
std::string row_text(const Json& row, std::string_view key);

// The length in characters of a row's content as the database measured it ("content_chars", for
// a content it may have cut), else of `content` as read.
std::size_t content_length(const Json& row, std::string_view content);

}  // namespace irvo::memory
