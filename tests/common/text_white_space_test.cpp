/*
 * Checks the helpers that classify, trim and split text by white space, and those that split it
 * into lines, normalise its newlines or fold it into one line. All work on UTF-8 by code point, so
 * multi-byte spaces and breaks count as well as ASCII ones. The sets differ: U+001F is white space
 * but ends no line, and newline normalisation leaves U+2028 alone although splitting into lines
 * breaks there.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/text/lines.h"
#include "common/text/white_space.h"
#include "tests/support/cpu_time.h"

namespace irvo {
namespace {

TEST(TextWhiteSpace, IsSpaceIsExactlyTheListedSet) {
    const char32_t spaces[] = {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,  0x85,
                               0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t cp : spaces) EXPECT_TRUE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
    // Mostly the neighbours of the listed ranges, such as 0x08 and 0x0E around 0x09 to 0x0D, which
    // catch a range that is one too wide. U+200B, U+2060 and U+FEFF show nothing yet are no white
    // space.
    const char32_t not_spaces[] = {0x00,   0x08,   0x0E,   0x1B,   0x21,   0x84,   0x86,
                                   0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x3001, U'a'};
    for (char32_t cp : not_spaces) EXPECT_FALSE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
    EXPECT_TRUE(is_space(std::string_view(" \t\xE3\x80\x80")));
    // An empty string is not white space, so a caller testing for blank text must check for it
    // separately.
    EXPECT_FALSE(is_space(std::string_view("")));
}

TEST(TextWhiteSpace, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, both, left, right;
    };
    // Each row gives the input, then the result of trimming both ends, the left end and the right
    // end. In the NUL row the spaces stay, because the NUL at each end is no white space and stops
    // the trimming.
    const Case cases[] = {
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"", "", "", ""},
        {" \t\n\r\v\f ", "", "", ""},
        // NBSP, ideographic space, U+2028, U+0085 and U+001C trimmed; ZWSP kept.
        {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xC2\x85\x1C", "x", "x\xE2\x80\xA8\xC2\x85\x1C", "\xC2\xA0\xE3\x80\x80x"},
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
         "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {std::string("\0 x \0", 5), std::string("\0 x \0", 5), std::string("\0 x \0", 5), std::string("\0 x \0", 5)},
        {" \xFF \xC3 ", "\xFF \xC3", "\xFF \xC3 ", " \xFF \xC3"},  // malformed bytes are kept
        {" \xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80 ", " \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.both);
        EXPECT_EQ(ltrim(c.in), c.left);
        EXPECT_EQ(rtrim(c.in), c.right);
    }
}

TEST(TextWhiteSpace, TrimCharsTakesACodePointSet) {
    // The second argument is a set, not a prefix or suffix: blanks and dots go in whatever order
    // they come, while the dot between "a" and "b" stays.
    EXPECT_EQ(trim_chars(" ..a.b. .", " ."), "a.b");
    EXPECT_EQ(rtrim_chars("title:::", ":"), "title");
    // The two bytes of U+00E9 count as one member of the set, and only the left end is trimmed.
    EXPECT_EQ(ltrim_chars("\xC3\xA9\xC3\xA9x\xC3\xA9", "\xC3\xA9"), "x\xC3\xA9");
    EXPECT_EQ(trim_chars("...", "."), "");
}

TEST(TextWhiteSpace, TrimIsLinearOnAMegabyte) {
    // The first text makes a trim cross a long run at each end, the second one run that leaves
    // nothing.
    const auto make_texts = [](std::size_t size) {
        const std::string spaces(size, ' ');
        return std::pair{spaces + "x" + spaces, spaces};
    };
    const auto work = [](const std::pair<std::string, std::string>& texts) {
        EXPECT_EQ(trim(texts.first), "x");
        EXPECT_EQ(trim(texts.second), "");
        EXPECT_EQ(split_whitespace(texts.first), std::vector<std::string>{"x"});
    };
    const test::Growth growth = test::growth_on_quadrupling(make_texts, work, std::size_t{1} << 18);
    // For four times the input, linear work takes about 4 times as long and quadratic work about
    // 16 times, so a bound of 10 tells them apart with room for noise.
    EXPECT_LT(growth.ratio, 10.0) << growth;
}

TEST(TextWhiteSpace, SplitWhitespaceDropsEmptyPieces) {
    // The literal is split so that "c" is not read as another hex digit of the escape before it.
    EXPECT_EQ(split_whitespace("  a\tb\xE3\x80\x80"
                               "c\n"),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(split_whitespace(" \n ").empty());
}

TEST(TextLines, SplitlinesUsesPythonBoundaries) {
    const std::string text =
        "a\x1c"
        "b\x1d"
        "c\x1e"
        "d\xC2\x85"
        "e\xE2\x80\xA8"
        "f\xE2\x80\xA9"
        "g\vh\fi\r\nj\rk\n";
    // With the second argument true each piece keeps its own break, and "\r\n" stays together as
    // one.
    const std::vector<std::string> kept = {
        "a\x1c", "b\x1d", "c\x1e", "d\xC2\x85", "e\xE2\x80\xA8", "f\xE2\x80\xA9", "g\v", "h\f", "i\r\n", "j\r", "k\n"};
    EXPECT_EQ(splitlines(text, true), kept);
    // The break after "k" ends the last line and starts no empty one, so there are eleven pieces.
    EXPECT_EQ(splitlines(text), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}));
    EXPECT_TRUE(splitlines("").empty());
    EXPECT_EQ(splitlines("\n\nx"), (std::vector<std::string>{"", "", "x"}));
    EXPECT_EQ(splitlines("x\x1fy"), (std::vector<std::string>{"x\x1fy"}));  // U+001F is no break
    // The first "\r" is a break of its own and the "\r\n" after it a second one, which gives two
    // empty lines, not three.
    EXPECT_EQ(splitlines("\r\r\n"), (std::vector<std::string>{"", ""}));
}

TEST(TextLines, UniversalNewlines) {
    // After "c", the "\n", the lone "\r" and the "\r\n" each become one "\n", so three stand
    // before "d".
    EXPECT_EQ(universal_newlines("a\r\nb\rc\n\r\r\nd"), "a\nb\nc\n\n\nd");
    EXPECT_EQ(universal_newlines("\r"), "\n");
    EXPECT_EQ(universal_newlines("\xE2\x80\xA8"), "\xE2\x80\xA8");  // other breaks untouched
}

TEST(OneLine, LineBreaksAndTheIndentAfterThemBecomeOneSpace) {
    // A run of breaks with the indent after it gives one space, and none at the end of the text;
    // blanks inside a line stay as they are. Other controls are replaced one by one: the
    // neighbours U+007F and U+009B leave two spaces before "!". Only the escape character itself
    // goes, so "[31m" remains as plain text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain", "plain"},
        {"ERROR:  relation \"x\" does not exist\nLINE 1: SELECT\n        ^\n",
         "ERROR:  relation \"x\" does not exist LINE 1: SELECT ^"},
        {"a\r\n\t  b", "a b"},
        {"a\n\n\nb", "a b"},
        {"inner  blanks stay  \n", "inner  blanks stay"},
        // Every other break and control character: a name cannot start a line of its own.
        {"a\vb\fc\034d\035e\036f", "a b c d e f"},
        {"a\u0085b\u2028c\u2029 d", "a b c d"},
        {"tab\there\x1b[31mred\x7f\u009b!", "tab here [31mred  !"},
        {std::string("nul\0byte\t", 9), "nul byte"},
        {"caf\u00e9 \u2014 \u4e2d", "caf\u00e9 \u2014 \u4e2d"},  // other characters stay
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(one_line(text), expected) << text;
    }
}

}  // namespace
}  // namespace irvo
