/*
 * Writes a double as the shortest digits that read back to the same value; a finite one gets a
 * fraction or an exponent, so it does not look like an integer. std::to_chars supplies the digits
 * and the exponent, and float_repr then places the point.
 */
#include "common/text/py_repr.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace irvo {

std::string float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+20".
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    // 1234.5 arrives as 1.2345e+03: digits 12345, exponent 3, point 4, so four digits stand before
    // the point.
    const int point = exponent + 1;  // position of the decimal point relative to the digits
    const int n = static_cast<int>(digits.size());

    // 0.0001 has point -3 and stays plain, while 0.00001 becomes 1e-05; 1e15 has point 16 and
    // stays plain, while 1e16 becomes 1e+16.
    if (point > 16 || point < -3) {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) out.push_back('0');
        out += std::to_string(magnitude);
    } else if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        // 1200 has digits 12 and point 4, so two zeros are added before the ".0".
        out.append(static_cast<std::size_t>(point - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

std::string_view bool_text(bool value) noexcept {
    return value ? "True" : "False";
}

}  // namespace irvo
