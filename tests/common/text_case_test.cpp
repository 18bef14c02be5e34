#include <gtest/gtest.h>

#include <string>

#include "common/text/text.h"

namespace irvo {
namespace {

TEST(TextCase, FullUnicodeMappings) {
    struct Case {
        std::string in, lower, upper;
    };
    const Case cases[] = {
        {"Hello World", "hello world", "HELLO WORLD"},
        {"\xC3\x9F", "\xC3\x9F", "SS"},         // ß
        {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},  // İ -> i + U+0307
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
         "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},    // ΟΔΟΣ -> οδος (final sigma)
        {"\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},  // ﬁ ligature
        {"I", "i", "I"},                         // no Turkish dotless i
        {"\xF0\x9F\x98\x80 x", "\xF0\x9F\x98\x80 x", "\xF0\x9F\x98\x80 X"},
        {std::string("A\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
        {"A\xFF"
         "B",
         "a\xFF"
         "b",
         "A\xFF"
         "B"},  // malformed byte kept
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
    }
}

TEST(TextCase, TitleCaseAsPython) {
    EXPECT_EQ(title_case("hello wORLD 1st \xC3\x9F"
                         "a"),
              "Hello World 1St Ssa");
    EXPECT_EQ(title_case("commercial realtor"), "Commercial Realtor");
    EXPECT_EQ(title_case("\xC7\x86x"), "\xC7\x85x");  // ǆx -> ǅx
    EXPECT_EQ(title_case(""), "");
}

TEST(TextCase, CharacterClassesMatchPythonStrMethods) {
    EXPECT_TRUE(is_digit(U'\u00B2'));  // ²
    EXPECT_FALSE(is_decimal(U'\u00B2'));
    EXPECT_TRUE(is_numeric(U'\u00BD'));  // ½
    EXPECT_FALSE(is_digit(U'\u00BD'));
    EXPECT_TRUE(is_numeric(U'\u4E94'));  // 五
    EXPECT_TRUE(is_decimal(U'\u0663'));  // Arabic-Indic three
    EXPECT_TRUE(is_alpha(U'\u01C5'));    // ǅ (Lt)
    EXPECT_TRUE(is_alpha(U'\u02B0'));    // ʰ (Lm)
    EXPECT_FALSE(is_alpha(U'_'));
    EXPECT_TRUE(is_alnum(U'\u00BD'));
    EXPECT_FALSE(is_alnum(U' '));

    EXPECT_TRUE(is_digit(std::string_view("0123\xC2\xB2")));
    EXPECT_FALSE(is_digit(std::string_view("")));
    EXPECT_FALSE(is_digit(std::string_view("12a")));
    EXPECT_TRUE(is_decimal(std::string_view("\xD9\xA3\xD9\xA4")));
    EXPECT_TRUE(is_alpha(std::string_view("\xC3\xA9t\xC3\xA9")));
    EXPECT_FALSE(is_alpha(std::string_view("a\xFF")));
    EXPECT_TRUE(is_alnum(std::string_view("abc123")));
    EXPECT_FALSE(is_alnum(std::string_view("abc 123")));
}

}  // namespace
}  // namespace irvo
