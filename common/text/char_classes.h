#pragma once

// Character classes (ICU, locale-independent), as Python's str methods.

namespace irvo {

// Per character, as Python's str methods: is_decimal = category Nd; is_digit = Unicode
// Numeric_Type Decimal or Digit (e.g. "²"); is_numeric = any numeric type (e.g. "½", "五");
// is_alpha = category L*; is_alnum = alpha, decimal, digit or numeric.
bool is_decimal(char32_t cp);
bool is_digit(char32_t cp);
bool is_numeric(char32_t cp);
bool is_alpha(char32_t cp);
bool is_alnum(char32_t cp);
// Categories Mn and Mc: the accents and vowel signs that belong to the letter before them.
bool is_combining_mark(char32_t cp);

// The value of an ASCII hexadecimal digit ("0"-"9", "a"-"f", "A"-"F"): 0 to 15; -1 for any other
// character.
int hex_value(char c) noexcept;

}  // namespace irvo
