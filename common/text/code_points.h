#pragma once

// Code points: lengths, cuts and the walk over a text's characters, and their UTF-8 form.
//
// All texts are UTF-8 in std::string / std::string_view. Functions that walk code points never
// cut inside a UTF-8 sequence; a byte that does not start a valid sequence counts as one unit
// (so malformed input never crashes, it is simply kept byte by byte).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace irvo {

// Number of code points (characters) in the text.
std::size_t cp_length(std::string_view text);

// text[start:stop] with Python slice rules over code points: negative bounds count from the
// end, out-of-range bounds clamp, stop absent means "to the end", start >= stop gives "".
std::string cp_slice(std::string_view text, std::ptrdiff_t start, std::optional<std::ptrdiff_t> stop = std::nullopt);

// The first n code points (text[:n]); the whole text when it is shorter.
std::string cp_prefix(std::string_view text, std::size_t n);

// The end of the run of ASCII bytes that starts at byte offset `pos` (`pos` itself when that byte
// is not ASCII), read eight bytes at a time.
std::size_t ascii_run_end(std::string_view text, std::size_t pos) noexcept;

// Byte offset of the code point with index `cp_index` (clamped to the text's end).
std::size_t cp_byte_offset(std::string_view text, std::size_t cp_index);

// The text cut into consecutive pieces of `size` code points (the last one shorter), never inside
// a character; none for an empty text.
std::vector<std::string> cp_chunks(std::string_view text, std::size_t size);

// Length in bytes of the well-formed UTF-8 sequence that starts at byte offset `pos`, or 0
// when the bytes there are malformed (or pos is at the end).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept;

// Decodes one code point at byte offset `pos` and advances `pos` past it. A malformed byte
// yields U+FFFD and advances by one. Precondition: pos < text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence (the character that the limit cuts is left out whole).
std::string_view utf8_prefix_within(std::string_view text, std::size_t max_bytes);

// Appends the UTF-8 form of `cp` (a lone surrogate or a value above U+10FFFF becomes U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// The text's characters; each malformed byte becomes U+FFFD.
std::u32string to_u32(std::string_view text);

}  // namespace irvo
