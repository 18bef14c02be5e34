/*
 * Checks UTF-8 validation and three decoders for input that may be malformed: one puts in a
 * replacement character, one drops the bad bytes, one throws. They share one notion of a bad
 * sequence, and the expected results, error messages included, are those of Python's bytes.decode.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"

namespace irvo {
namespace {

// U+FFFD in UTF-8: three bytes but one code point, so counts in bytes and in code points differ
// after a replacement.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(TextUtf8, ValidityFollowsTheUnicodeTable) {
    EXPECT_TRUE(is_valid_utf8(""));
    // The explicit length keeps what follows the NUL; from the bare literal the string would end
    // at "a".
    EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
    EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));
    const char* invalid[] = {"\x80",
                             "\xC0\xAF",
                             "\xC1\xBF",
                             "\xE0\x80\x80",
                             "\xED\xA0\x80" /* surrogate */,
                             "\xF0\x80\x80\x80",
                             "\xF4\x90\x80\x80" /* > U+10FFFF */,
                             "\xF5\x80\x80\x80",
                             "\xFF",
                             "\xE2\x82" /* truncated */};
    for (const char* s : invalid) EXPECT_FALSE(is_valid_utf8(s)) << s;
    // The offset is that of the lead byte of the cut-off sequence, not the end of the text.
    EXPECT_EQ(find_invalid_utf8("ab\xC3"), 2u);
    EXPECT_EQ(find_invalid_utf8("ab"), std::string_view::npos);
}

TEST(TextUtf8, ReplaceUsesMaximalSubparts) {
    // Same as bytes.decode("utf-8", "replace").
    const std::string in =
        "\xE0\x80"
        "abc\xF0\x9F\x98\xED\xA0\x80\xC0\xAFz\xF4\x90\x80\x80";
    // E0 cannot be followed by 80, so each of the two bytes is replaced alone.
    std::string expected = kFffd + kFffd + "abc";
    // Six: one for the cut-off F0 9F 98, a valid beginning, three for ED A0 80 and two for C0 AF,
    // whose bytes begin nothing valid.
    for (int i = 0; i < 6; ++i) expected += kFffd;
    expected += "z";
    for (int i = 0; i < 4; ++i) expected += kFffd;
    EXPECT_EQ(decode_utf8_replace(in), expected);
    EXPECT_EQ(decode_utf8_replace("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(decode_utf8_replace("\xE2\x82"), kFffd);
}

TEST(TextUtf8, IgnoreDropsInvalidBytes) {
    // The literal is split because a hex escape takes every hex digit after it: "b" and "c" would
    // become part of the escape.
    EXPECT_EQ(decode_utf8_ignore("a\xFF"
                                 "b\xE2\x82"
                                 "c\xC3\xA9"),
              "abc\xC3\xA9");
    EXPECT_EQ(decode_utf8_ignore(std::string("\0\xFF", 2)), std::string("\0", 1));
}

TEST(TextUtf8, StrictThrowsAClearError) {
    EXPECT_EQ(decode_utf8_strict("fine \xC3\xA9"), "fine \xC3\xA9");
    // One bad byte is named with its value and position, a longer sequence by its range: E2 82
    // after "ab" gives 2-3. Input that ends too early and a wrong next byte give different
    // reasons.
    const struct {
        std::string in;
        std::string message;  // names the offset of the first invalid sequence
    } cases[] = {
        {"ab\xFF", "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
        {"ab\xE2\x82", "'utf-8' codec can't decode bytes in position 2-3: unexpected end of data"},
        {"ab\xE2\x82x", "'utf-8' codec can't decode bytes in position 2-3: invalid continuation byte"},
        {"\xE2", "'utf-8' codec can't decode byte 0xe2 in position 0: unexpected end of data"},
    };
    for (const auto& c : cases) {
        try {
            decode_utf8_strict(c.in);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Utf8Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(TextUtf8, DecodersAreLinearOnAMegabyte) {
    std::string big;
    // Four bytes a round make 1 MiB. Replacing leaves three code points a round, dropping FF
    // leaves three bytes.
    for (int i = 0; i < (1 << 18); ++i) big += "a\xFF\xC3\xA9";
    EXPECT_EQ(cp_length(decode_utf8_replace(big)), 3u * (1 << 18));
    EXPECT_EQ(decode_utf8_ignore(big).size(), 3u * (1 << 18));
}

}  // namespace
}  // namespace irvo
