#pragma once

// The "cl100k_base" byte-pair tokenizer: the token ids of the OpenAI vocabulary, exactly as the
// npm package js-tiktoken gives them for the same text.
//
// Text is UTF-8. Text that is not valid UTF-8 is first decoded with replacement, every maximal
// invalid subpart becoming U+FFFD (as Python's bytes.decode("utf-8", errors="replace")), and
// that repaired text is encoded: invalid input never throws and never crashes.
//
// Special-token markers such as "<|endoftext|>" are ordinary text here: they are encoded
// character by character like any other text, and no special-token id is ever produced.
//
// The rank table is loaded on first use, once per process, from the file named by the
// environment variable IRVO_TOKENIZER_DATA when it is set, otherwise from
// "data/cl100k_base.tiktoken" in the folder holding the back-end library (the program's folder
// when the back end is linked in statically). The set-up step scripts/tokenizer-data.sh writes
// that file. A missing or malformed file makes the call throw std::runtime_error; a later call
// tries to load it again.
//
// All functions may be called from any number of threads at once.
//
// Splitting follows js-tiktoken's JavaScript pattern. White space is JavaScript's "\s": tab,
// line feed, vertical tab, form feed, carriage return, the space separators (U+0020, U+00A0,
// U+1680, U+2000..U+200A, U+202F, U+205F, U+3000), U+2028, U+2029 and U+FEFF; U+0085 and U+180E
// are not white space. Letters and numbers are the Unicode categories L and N as the PCRE2
// library knows them (Unicode 14 for PCRE2 10.42), so a character that Unicode assigned later
// may split differently from a node built on a newer Unicode.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace irvo::memory {

// The token ids of `text`, in order. "" gives no tokens.
std::vector<std::uint32_t> encode(std::string_view text);

// The text of tokens[begin, end): their bytes joined and decoded as UTF-8 with replacement, so a
// window whose edge cuts a character's bytes gives U+FFFD in place of the partial character.
// Throws std::out_of_range when begin > end or end > tokens.size(), and std::invalid_argument
// for an id that is not a token of the vocabulary.
std::string decode(std::span<const std::uint32_t> tokens, std::size_t begin, std::size_t end);

// The text of all the tokens (decode(tokens, 0, tokens.size())).
std::string decode(std::span<const std::uint32_t> tokens);

// Number of tokens of `text` (encode(text).size()).
std::size_t count_tokens(std::string_view text);

}  // namespace irvo::memory
