/*
 * Answers questions about single characters from ICU's Unicode data, whatever the locale. Letters,
 * marks and decimals are told by general category, digits and numerics by the separate numeric
 * type, which numeric_type reads for both.
 */
#include "common/text/char_classes.h"

#include <unicode/uchar.h>

namespace irvo {

namespace {

int32_t numeric_type(char32_t cp) {
    return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
}

}  // namespace

bool is_decimal(char32_t cp) {
    return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_digit(char32_t cp) {
    const int32_t type = numeric_type(cp);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool is_numeric(char32_t cp) {
    return numeric_type(cp) != U_NT_NONE;
}

bool is_alpha(char32_t cp) {
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
            return true;
        default:
            return false;
    }
}

bool is_alnum(char32_t cp) {
    // Nd characters and digits have a numeric type too, so is_numeric also covers is_decimal and
    // is_digit.
    return is_alpha(cp) || is_numeric(cp);
}

bool is_combining_mark(char32_t cp) {
    const int8_t type = u_charType(static_cast<UChar32>(cp));
    return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK;
}

}  // namespace irvo
