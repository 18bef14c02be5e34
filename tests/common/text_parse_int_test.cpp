/*
 * Checks that parse_int accepts the texts Python's int() accepts, within the range of 64 bits. A
 * malformed text and a number out of range throw different exceptions, while try_parse_int answers
 * nullopt for both.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/text/parse_int.h"

namespace irvo {
namespace {

TEST(TextParseInt, AcceptsWhatPythonIntAccepts) {
    const struct {
        std::string in;
        std::int64_t value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"+7", 7},
        {"-0", 0},
        {"007", 7},
        {" \t12\n", 12},
        {"\xE3\x80\x80-1_000\xC2\xA0", -1000},  // ideographic space and NBSP around
        {"\xD9\xA3\xD9\xA4", 34},               // Arabic-Indic digits
        {"\xD9\xA1_\xD9\xA2", 12},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    // The lowest value has no positive counterpart in 64 bits, so reading its digits into a
    // positive int64 and negating afterwards would overflow.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_int(c.in), c.value) << c.in;
        EXPECT_EQ(try_parse_int(c.in), c.value) << c.in;
    }
}

TEST(TextParseInt, RefusesEverythingElse) {
    // An underscore must stand singly between two digits. Superscript two and the Roman numeral
    // have numeric values but are not decimal digits, so they are refused as well.
    const char* invalid[] = {"",
                             " ",
                             "1__0",
                             "_1",
                             "1_",
                             "- 1",
                             "0x10",
                             "1.0",
                             "1e3",
                             "++1",
                             "12a",
                             "\xC2\xB2",
                             "\xE2\x85\xA0" /* Ⅰ */,
                             "1\xFF",
                             "nan"};
    for (const char* s : invalid) {
        EXPECT_THROW(parse_int(s), std::invalid_argument) << s;
        EXPECT_EQ(try_parse_int(s), std::nullopt) << s;
    }
    try {
        parse_int("abc");
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: 'abc'");
    }
    // The length of 2 keeps the NUL in the text; read as a C string it would be a valid "1".
    EXPECT_THROW(parse_int(std::string("1\0", 2)), std::invalid_argument);
    // One past either limit is well formed, hence the other exception type.
    EXPECT_THROW(parse_int("9223372036854775808"), std::out_of_range);
    EXPECT_THROW(parse_int("-9223372036854775809"), std::out_of_range);
    EXPECT_EQ(try_parse_int("99999999999999999999999"), std::nullopt);
}

}  // namespace
}  // namespace irvo
