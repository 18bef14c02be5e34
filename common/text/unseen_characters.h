#pragma once

// Characters that do not show as themselves: those that show nothing at all, and the
// bidirectional controls, which show nothing but reorder the text around them.

#include <string>
#include <string_view>

namespace irvo {

// True for a character that shows nothing: white space (is_space), a format character (Unicode
// category Cf: U+200B ZERO WIDTH SPACE, U+2060 WORD JOINER, U+FEFF, the bidirectional controls…)
// or another default-ignorable code point (U+034F, U+115F, U+3164 HANGUL FILLER, the variation
// selectors…), as ICU names them.
bool is_invisible(char32_t cp);

// True when no character of the text shows: "", or every character is_invisible. A byte that is
// not UTF-8 shows (as U+FFFD).
bool shows_nothing(std::string_view text);

// The text with each bidirectional control (ICU's Bidi_Control: U+061C, U+200E, U+200F, U+202A to
// U+202E and U+2066 to U+2069) written as a visible escape of six characters, "\u202E" (four
// upper-case hexadecimal digits), so that it can no longer reverse or reorder what it stands in.
// Every other byte stays as it is, malformed UTF-8 included.
std::string bidi_controls_escaped(std::string_view text);

}  // namespace irvo
