/*
 * Checks that numbers, booleans, None and quoted text are written as Python's repr writes them.
 * Each test compares whole strings, so the choice of notation, quotes and escapes counts as much
 * as the value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/text/py_repr.h"

namespace irvo {
namespace {

// The shortest digits that read back as the same double are used. Exponents start at 1e16 and
// below 1e-4 and have at least two digits; otherwise a whole number keeps its ".0".
TEST(TextNumberText, FloatReprMatchesPython) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1e-4, "0.0001"},
        {1e-5, "1e-05"},
        {1.5e-5, "1.5e-05"},
        {-2.5, "-2.5"},
        {1e20, "1e+20"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {0.30000000000000004, "0.30000000000000004"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {100.0, "100.0"},
        {12345.678, "12345.678"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    // Comparing text also covers NaN, which equals nothing, and -0.0, which equals 0.0.
    for (const auto& c : cases) EXPECT_EQ(float_repr(c.value), c.text);
}

TEST(TextNumberText, BoolAndNone) {
    EXPECT_EQ(bool_text(true), "True");
    EXPECT_EQ(bool_text(false), "False");
    EXPECT_EQ(kNoneText, "None");
}

// Double quotes are used only when the text has a single quote and no double one. With both,
// single quotes stay and the inner one is escaped.
TEST(TextNumberText, ReprOfTextMatchesPython) {
    EXPECT_EQ(py_repr_text("abc"), "'abc'");
    EXPECT_EQ(py_repr_text("a'b"), "\"a'b\"");
    EXPECT_EQ(py_repr_text("a\"b"), "'a\"b'");
    EXPECT_EQ(py_repr_text("a'\"b"), "'a\\'\"b'");
    EXPECT_EQ(py_repr_text(std::string("\0\x7f\xC2\x85\xC2\xA0\xE2\x80\x8B\xEE\x80\x80"
                                       "\xF0\x9F\x98\x80\xC3\xA9\xE2\x80\xA8\t\\",
                                       23)),
              "'\\x00\\x7f\\x85\\xa0\\u200b\\ue000\xF0\x9F\x98\x80\xC3\xA9\\u2028\\t\\\\'");
    EXPECT_EQ(py_repr_text("\xF3\xA0\x80\x81"), "'\\U000e0001'");
    EXPECT_EQ(py_repr_text(""), "''");
}

}  // namespace
}  // namespace irvo
