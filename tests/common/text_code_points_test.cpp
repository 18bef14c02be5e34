/*
 * Checks that lengths, slices and pieces of UTF-8 text are measured in code points, and that
 * conversion to and from UTF-32 keeps valid text. Expected sizes are in bytes where a cut inside a
 * character would show up.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/text/code_points.h"
#include "common/text/uncalled/uncalled.h"
#include "common/text/utf8_decode.h"

namespace irvo {
namespace {

TEST(TextCodePoints, LengthCountsCharactersNotBytes) {
    EXPECT_EQ(cp_length(""), 0u);
    EXPECT_EQ(cp_length("abc"), 3u);
    EXPECT_EQ(cp_length("h\xC3\xA9llo"), 5u);          // é
    EXPECT_EQ(cp_length("\xF0\x9F\x98\x80!"), 2u);     // 😀!
    EXPECT_EQ(cp_length(std::string("a\0b", 3)), 3u);  // NUL is a character
    EXPECT_EQ(cp_length("a\xFF\xC3"), 3u);             // malformed bytes count one each
}

// Offsets count characters. A negative one counts back from the end, and a stop of nullopt means
// up to the end.
struct SliceCase {
    std::string text;
    std::ptrdiff_t start;
    std::optional<std::ptrdiff_t> stop;
    std::string expected;
};

TEST(TextCodePoints, SliceFollowsPythonRules) {
    const std::string s =
        "a\xC3\xA9\xF0\x9F\x98\x80"
        "bc";  // "aé😀bc"
    // The text has 5 characters in 9 bytes. A start of -2 becomes 5 - 2 = 3 and leaves "bc"; a
    // start of -100 is clamped to 0. A start at or past the stop gives an empty text, not an
    // error.
    const SliceCase cases[] = {
        {s, 0, 2, "a\xC3\xA9"},
        {s, 1, 3, "\xC3\xA9\xF0\x9F\x98\x80"},
        {s, 2, std::nullopt,
         "\xF0\x9F\x98\x80"
         "bc"},
        {s, -2, std::nullopt, "bc"},
        {s, 0, -3, "a\xC3\xA9"},
        {s, -100, 1, "a"},
        {s, 3, 100, "bc"},
        {s, 100, std::nullopt, ""},
        {s, 4, 2, ""},
        {s, -1, -2, ""},
        {"", 0, 5, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp_slice(c.text, c.start, c.stop), c.expected)
            << c.start << ":" << (c.stop ? std::to_string(*c.stop) : "None");
    }
    EXPECT_EQ(cp_prefix(s, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(cp_prefix(s, 99), s);
    // Character 2 starts after one byte of "a" and two of "é".
    EXPECT_EQ(cp_byte_offset(s, 2), 3u);
}

TEST(TextCodePoints, NeverCutsInsideASequence) {
    std::string emoji;
    for (int i = 0; i < 100; ++i) emoji += "\xF0\x9F\x98\x80";
    for (std::size_t n = 0; n <= 100; ++n) {
        const std::string cut = cp_prefix(emoji, n);
        // Each emoji takes four bytes, so a size other than 4 * n means a character was split or
        // miscounted.
        EXPECT_EQ(cut.size(), 4 * n);
        EXPECT_TRUE(is_valid_utf8(cut));
    }
    // Pieces of 3 characters of 7 four-byte characters: 3, 3 and 1.
    const std::vector<std::string> pieces = cp_chunks(emoji.substr(0, 28), 3);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 12u);
    EXPECT_EQ(pieces[2].size(), 4u);
    EXPECT_TRUE(cp_chunks("", 3).empty());
}

TEST(TextCodePoints, DecodeAndEncodeRoundTrip) {
    const std::string s = "x\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80";
    EXPECT_EQ(to_u32(s), std::u32string(U"x\u00e9\u2028\U0001F600"));
    EXPECT_EQ(from_u32(to_u32(s)), s);
    // A malformed byte turns into U+FFFD, so only valid UTF-8 survives the round trip.
    EXPECT_EQ(to_u32("a\xFF"), std::u32string(U"a\uFFFD"));
    std::string out;
    append_utf8(out, 0xD800);  // lone surrogate cannot be encoded
    EXPECT_EQ(out, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace irvo
