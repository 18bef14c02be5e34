#pragma once

// Text forms for log lines (Python's str() of the value).

#include <string>
#include <string_view>

namespace irvo {

// repr(float): shortest round-trip digits, "1.0" for whole values, exponent form outside
// 1e-4 <= |x| < 1e16 ("1e+16", "1.5e-05"), "nan", "inf", "-inf", "-0.0".
std::string float_repr(double value);

// "True" / "False".
std::string_view bool_text(bool value) noexcept;

// "None".
inline constexpr std::string_view kNoneText = "None";

// repr(str): quoted with ' (or " when the text holds ' and no "), backslash escapes for
// \\, \t, \n, \r, the quote and non-printable characters (\xNN, \uNNNN, \UNNNNNNNN);
// printable non-ASCII stays as it is.
std::string py_repr_text(std::string_view text);

}  // namespace irvo
