#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/text/unseen_characters.h"

namespace irvo {
namespace {

// What shows nothing: white space, format characters (Cf) and the other default-ignorable code
// points; a single character that shows, or a malformed byte, is enough to show.
TEST(TextUnseenCharacters, ShowsNothingOnlyForWhiteSpaceAndInvisibleCharacters) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {" \t\n\xC2\xA0\xE3\x80\x80", true},
        {"\xE2\x80\x8B", true},                                  // U+200B ZERO WIDTH SPACE
        {"\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0\xEF\xBB\xBF", true},  // U+200C, U+200D, U+2060, U+FEFF
        {"\xC2\xAD\xE2\x80\xAE\xE2\x81\xA6", true},              // U+00AD, U+202E, U+2066
        {"\xE3\x85\xA4\xEF\xB8\x8F\xCD\x8F", true},              // U+3164 HANGUL FILLER, U+FE0F, U+034F
        {"\xF3\xA0\x80\x81", true},                              // U+E0001 LANGUAGE TAG
        {"\xE2\x80\x8B" "a\xE2\x80\x8B", false},
        {" .", false},
        {"\xCC\x81", false},  // a combining accent shows on its own
        {"\xFF", false},
    };
    for (const auto& [text, nothing] : cases) {
        EXPECT_EQ(shows_nothing(text), nothing) << ::testing::PrintToString(text);
    }
}

// Each bidirectional control becomes its escape; all else, malformed bytes included, stays.
TEST(TextUnseenCharacters, BidiControlsAreEscaped) {
    EXPECT_EQ(bidi_controls_escaped("a\xD8\x9C" "b\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC"
                                    "\xE2\x80\xAD\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9" "c"),
              "a\\u061Cb\\u200E\\u200F\\u202A\\u202B\\u202C\\u202D\\u202E\\u2066\\u2067\\u2068\\u2069c");
    const std::string kept = "\xE2\x80\x8B\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xFF\xE2\x80 \\u202E";
    EXPECT_EQ(bidi_controls_escaped(kept), kept);  // U+200B, Hebrew letters, malformed bytes, a backslash
    EXPECT_EQ(bidi_controls_escaped(""), "");
}

}  // namespace
}  // namespace irvo
