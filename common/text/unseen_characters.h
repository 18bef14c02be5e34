#pragma once

// Characters that do not show as themselves: those that show nothing at all (a text of them alone
// shows nothing), and how a text is shown so that none of them hides in it.

#include <functional>
#include <string>
#include <string_view>

namespace irvo {

// True for a character that shows nothing: white space (is_space), a control character (Unicode
// category Cc: U+0001, ESC, DEL, U+0090…), a format character (Cf: U+200B ZERO WIDTH SPACE, U+2060
// WORD JOINER, U+FEFF, the bidirectional controls, the tag characters U+E0001 and U+E0020 to
// U+E007F…), another default-ignorable code point (U+034F, U+115F, U+3164 HANGUL FILLER, the
// variation selectors…, as ICU names them), or U+2800 BRAILLE PATTERN BLANK.
bool is_invisible(char32_t cp);

// True when no character of the text shows: "", or every character is_invisible. A byte that is
// not UTF-8 shows (as U+FFFD).
bool shows_nothing(std::string_view text);

// The text with each character that is_invisible and takes no room written as a visible escape:
// "\u202E" (four upper-case hexadecimal digits) below U+10000, "\U000E0041" (eight) above, so that
// nothing can hide in the text, nor reverse or reorder it. What shows as room stays: blank, tab,
// line feed (a carriage return right before one with it), the other white space that is no control
// character, and U+2800. So do the joiners and selectors that change how the characters beside them
// show: U+FE0E and U+FE0F right after an emoji character; U+200D or U+200C right after a virama (a
// half form, a chillu: क्‍ष, ന്‍); U+200D between two emoji (a sequence such as 👩‍💻), between a
// consonant and a virama (Bengali র‍্য) and beside a letter of a joining script that it shows joined
// towards it (Persian ه‍), unless the characters on both sides join anyway; U+200C between letters
// that would otherwise join (می‌خواهم). A joiner right after another joiner is escaped. Every other
// byte stays as it is, malformed UTF-8 included.
std::string unseen_characters_escaped(std::string_view text);

// unseen_characters_escaped's text in pieces, in order, without building it: each run of bytes
// kept as they are, and each escape on its own (`escape` true), so that a cut can keep an escape
// whole or leave it out.
void for_each_shown_piece(std::string_view text, const std::function<void(std::string_view piece, bool escape)>& piece);

// The text with only its control characters (Unicode category Cc) written as unseen_characters_escaped
// writes them, every other character as it is: tab, line feed and a carriage return right before one
// stay, as there. For what is sent where a control character cannot go (a mail header), so that it
// reads as its shown text does wherever that shows a control.
std::string controls_escaped(std::string_view text);

}  // namespace irvo
