#pragma once

// Whole-text forms of the tokenizer's calls, for the tests: how many tokens a text has, and the
// text of a whole token list.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/memory/memory.h"

namespace irvo::memory::test {

// encode(text).size().
inline std::size_t count_tokens(std::string_view text) {
    return encode(text).size();
}

// decode(tokens, 0, tokens.size()).
inline std::string decode(std::span<const std::uint32_t> tokens) {
    return memory::decode(tokens, 0, tokens.size());
}

}  // namespace irvo::memory::test
