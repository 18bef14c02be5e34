#pragma once

// Helpers shared by several operations of this area; not part of its interface.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"

namespace irvo::memory {

// The text trimmed, with every run of white space inside it replaced by one blank.
std::string collapse_white_space(std::string_view text);

// A text value of a stored message row: "" when `key` is missing or holds an empty value
// (null, false, 0, "", [] or {}), the text (repaired where it is not valid UTF-8) when it
// holds one. Throws std::invalid_argument when the row is not an object or the value is of
// another kind.
std::string row_text(const Json& row, std::string_view key);

// The first chunks of a text, as split_into_chunks cuts it.
struct LeadingChunks {
    std::vector<std::string> texts;
    bool more = false;  // the text has further chunks
};

// The first `max_chunks` chunks that split_into_chunks(text, max_tokens, overlap) gives (all of
// them for SIZE_MAX), the text tokenised only as far as they reach (see encode with a limit).
// Throws std::invalid_argument unless max_tokens > overlap >= 0.
LeadingChunks leading_chunks(std::string_view text, int max_tokens, int overlap, std::size_t max_chunks);

// The length in characters of a row's content as the database measured it ("content_chars", for
// a content it may have cut), else of `content` as read.
std::size_t content_length(const Json& row, std::string_view content);

}  // namespace irvo::memory
