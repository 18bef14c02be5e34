#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/text/unseen_characters.h"

namespace irvo {
namespace {

// What shows nothing: white space, controls, format characters (Cf), the other default-ignorable
// code points and U+2800; a single character that shows, or a malformed byte, is enough to show.
TEST(TextUnseenCharacters, ShowsNothingOnlyForWhiteSpaceAndInvisibleCharacters) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {" \t\n\xC2\xA0\xE3\x80\x80", true},
        {"\xE2\x80\x8B", true},                                  // U+200B ZERO WIDTH SPACE
        {"\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0\xEF\xBB\xBF", true},  // U+200C, U+200D, U+2060, U+FEFF
        {"\xC2\xAD\xE2\x80\xAE\xE2\x81\xA6", true},              // U+00AD, U+202E, U+2066
        {"\xE3\x85\xA4\xEF\xB8\x8F\xCD\x8F", true},              // U+3164 HANGUL FILLER, U+FE0F, U+034F
        {"\xF3\xA0\x80\x81", true},                              // U+E0001 LANGUAGE TAG
        {std::string("\x01\x1B\x7F", 3) + std::string(1, '\0'), true},  // controls: U+0001, ESC, DEL, NUL
        {"\xC2\x90\xC2\x9F", true},                              // C1 controls U+0090, U+009F
        {"\xE2\xA0\x80", true},                                  // U+2800 BRAILLE PATTERN BLANK
        {"\xE2\x80\x8B" "a\xE2\x80\x8B", false},
        {" .", false},
        {"\xE2\xA0\x81", false},  // U+2801, a braille dot
        {"\xCC\x81", false},      // a combining accent shows on its own
        {"\xFF", false},
    };
    for (const auto& [text, nothing] : cases) {
        EXPECT_EQ(shows_nothing(text), nothing) << ::testing::PrintToString(text);
    }
}

// Each character that shows nothing and takes no room becomes its escape; what shows as room, the
// joiners and selectors that shape the characters beside them, and malformed bytes stay.
TEST(TextUnseenCharacters, WhatShowsNothingIsEscaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Every bidirectional control.
        {"a\xD8\x9C" "b\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC"
         "\xE2\x80\xAD\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9" "c",
         "a\\u061Cb\\u200E\\u200F\\u202A\\u202B\\u202C\\u202D\\u202E\\u2066\\u2067\\u2068\\u2069c"},
        // Tag characters spell a hidden "PIN" (and U+E0000, unassigned but ignorable).
        {"ok\xF3\xA0\x81\x90\xF3\xA0\x81\x89\xF3\xA0\x81\x8E\xF3\xA0\x80\x80",
         "ok\\U000E0050\\U000E0049\\U000E004E\\U000E0000"},
        // Zero-width and other format characters, default-ignorables, the variation selectors
        // where no emoji comes before them.
        {"a\xE2\x80\x8B" "b\xE2\x81\xA0" "c\xEF\xBB\xBF" "d\xC2\xAD" "e\xCD\x8F" "f\xE3\x85\xA4",
         "a\\u200Bb\\u2060c\\uFEFFd\\u00ADe\\u034Ff\\u3164"},
        {"S\xEF\xB8\x8F" "x\xEF\xB8\x80" "y\xF3\xA0\x84\x80", "S\\uFE0Fx\\uFE00y\\U000E0100"},
        // Controls other than tab and line feed, those that break lines included; a carriage return
        // shows only where no line feed follows it.
        {std::string("a\x01" "b\x1B" "c\x7F" "d\r\n\x0B\x0C\x1C", 12) + std::string(1, '\0') + "\xC2\x85\xC2\x90",
         "a\\u0001b\\u001Bc\\u007Fd\r\n\\u000B\\u000C\\u001C\\u0000\\u0085\\u0090"},
        {"a\rb\r\r\nc\r", "a\\u000Db\\u000D\r\nc\\u000D"},
        // Joiners with nothing to join, or one joiner too many.
        {"a\xE2\x80\x8D" "b\xE2\x80\x8C" "c", "a\\u200Db\\u200Cc"},
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xE2\x80\x8D\xF0\x9F\x92\xBB", "\xF0\x9F\x91\xA9\\u200D\\u200D\xF0\x9F\x92\xBB"},
        {"\xE2\x9D\xA4\xEF\xB8\x8F\xEF\xB8\x8F", "\xE2\x9D\xA4\xEF\xB8\x8F\\uFE0F"},
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D", "\xF0\x9F\x91\xA9\\u200D"},
        {"\xE0\xA4\x95\xE2\x80\x8C\xE0\xA4\xB7", "\xE0\xA4\x95\\u200C\xE0\xA4\xB7"},  // Devanagari: after no virama
        {"\xD8\xA7\xE2\x80\x8C\xD8\xA8", "\xD8\xA7\\u200C\xD8\xA8"},  // U+0627 joins on no side after it
        // U+200D that shapes nothing: alone, at the start, between Latin letters, after a consonant
        // with no virama next, after a letter that joins nothing after it (U+0627), between two
        // letters that join anyway (U+0640 TATWEEL joins both sides), two joiners in a row, or beside
        // a character shown as its escape.
        {"\xE2\x80\x8D", "\\u200D"},
        {"\xE2\x80\x8DHi", "\\u200DHi"},
        {"\xE0\xA6\xB0\xE2\x80\x8D\xE0\xA6\xAF", "\xE0\xA6\xB0\\u200D\xE0\xA6\xAF"},  // Bengali ra, ya: no virama
        {"\xD8\xA7\xE2\x80\x8D.", "\xD8\xA7\\u200D."},
        {"\xD8\xA8\xE2\x80\x8D\xD8\xA8 \xD8\xA8\xE2\x80\x8D\xD9\x80",
         "\xD8\xA8\\u200D\xD8\xA8 \xD8\xA8\\u200D\xD9\x80"},
        {"\xD9\x87\xE2\x80\x8D\xE2\x80\x8D.", "\xD9\x87\\u200D\\u200D."},
        {"\xE0\xA6\xB0\xE2\x80\x8D\xE2\x80\x8D\xE0\xA7\x8D", "\xE0\xA6\xB0\\u200D\\u200D\xE0\xA7\x8D"},
        {"\xD9\x87\xE2\x80\x8B\xE2\x80\x8D.", "\xD9\x87\\u200B\\u200D."},
        {"\xD8\xA8\xE2\x80\x8C\xE2\x80\x8B\xD8\xA8", "\xD8\xA8\\u200C\\u200B\xD8\xA8"},
        // A subdivision flag is written with tag characters: they show as escapes too.
        {"\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xBF", "\xF0\x9F\x8F\xB4\\U000E0067\\U000E007F"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(unseen_characters_escaped(text), shown) << ::testing::PrintToString(text);
    }
    const std::vector<std::string> kept = {
        "",
        // U+2800, blanks, tab, line feed, no-break space, U+3000, U+2028, Hebrew letters, malformed
        // bytes, a backslash.
        "\xE2\xA0\x80 \t\n\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xFF\xE2\x80 \\u202E",
        "\xE2\x9D\xA4\xEF\xB8\x8F \xE2\x98\xBA\xEF\xB8\x8E 1\xEF\xB8\x8F\xE2\x83\xA3",  // ❤️ ☺︎ 1️⃣
        "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",                                  // 👩‍💻
        "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88",                      // 🏳️‍🌈
        "\xF0\x9F\xA7\x91\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB",                  // 🧑🏽‍💻
        "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85",          // Persian: می‌خواهم
        "\xD8\xA8\xD9\x8E\xE2\x80\x8C\xD9\x8E\xD8\xA8",  // Arabic letters joining across marks
        "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7 \xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8C\xE0\xA4\xB7",  // Devanagari: after a virama
        // Bengali ra with ya-phala (a consonant, U+200D, a virama): র‍্যাব, র‍্যালি.
        "\xE0\xA6\xB0\xE2\x80\x8D\xE0\xA7\x8D\xE0\xA6\xAF\xE0\xA6\xBE\xE0\xA6\xAC "
        "\xE0\xA6\xB0\xE2\x80\x8D\xE0\xA7\x8D\xE0\xA6\xAF\xE0\xA6\xBE\xE0\xA6\xB2\xE0\xA6\xBF",
        // Persian ۱۴۰۲ ه‍.ش, and the Arabic letter forms initial, medial and final: ع‍ ‍ع‍ ‍ع.
        "\xDB\xB1\xDB\xB4\xDB\xB0\xDB\xB2 \xD9\x87\xE2\x80\x8D.\xD8\xB4",
        "\xD8\xB9\xE2\x80\x8D \xE2\x80\x8D\xD8\xB9\xE2\x80\x8D \xE2\x80\x8D\xD8\xB9",
        "\xD8\xA8\xD9\x8E\xE2\x80\x8D\xD9\x8E",  // beh joined towards it across a mark
    };
    for (const std::string& text : kept) {
        EXPECT_EQ(unseen_characters_escaped(text), text) << ::testing::PrintToString(text);
    }
}

// Only the control characters become their escapes, as unseen_characters_escaped writes them; the
// other characters that show nothing, and tab, line feed and a line's carriage return, stay.
TEST(TextUnseenCharacters, ControlsEscapedLeavesTheOtherCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Plan\x01ok\x07\x1B\x7F\xC2\x90\r\x0B", "Plan\\u0001ok\\u0007\\u001B\\u007F\\u0090\\u000D\\u000B"},
        {"a\tb\r\nc\n", "a\tb\r\nc\n"},
        // A bidirectional control, U+200B, a tag character, U+200D with nothing to join, a malformed byte.
        {"x\xE2\x80\xAE\xE2\x80\x8B\xF3\xA0\x81\x90\xE2\x80\x8Dy\xFF\x01",
         "x\xE2\x80\xAE\xE2\x80\x8B\xF3\xA0\x81\x90\xE2\x80\x8Dy\xFF\\u0001"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(controls_escaped(text), escaped) << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace irvo
