#pragma once

// The text helpers that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <string>
#include <string_view>

namespace irvo {

// True when the (trimmed, lower-cased) message asks what the assistant can do or how to use
// it. Writes "[HELP CHECK] ..." log lines.
// Instead: a help question goes to the model like any other message.
bool is_help_question(std::string_view message);

// The UTF-8 form of the characters (a lone surrogate or a value above U+10FFFF becomes U+FFFD).
// Instead: the server appends each character as it goes (append_utf8).
std::string from_u32(std::u32string_view text);

// Whole-text versions of the character classes of common/text/char_classes.h: true when the text
// is non-empty, valid UTF-8, and every character passes.
// Instead: the server tests characters one at a time (the char32_t forms).
bool is_decimal(std::string_view text);
bool is_digit(std::string_view text);
bool is_alpha(std::string_view text);
bool is_alnum(std::string_view text);

}  // namespace irvo
