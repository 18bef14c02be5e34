/*
 * Reads a signed 64-bit integer from text by the rules of Python's int(). One parser reports
 * success, bad form or overflow, and the two public functions turn that into exceptions or an
 * empty optional. Bad form wins over overflow, because the scan goes on to the end even when the
 * value has grown too large.
 */
#include "common/text/parse_int.h"
#include "common/text/char_classes.h"
#include "common/text/code_points.h"
#include "common/text/py_repr.h"
#include "common/text/white_space.h"

#include <unicode/uchar.h>

#include <limits>

namespace irvo {

namespace {

enum class IntParse { kOk, kInvalid, kOverflow };

IntParse parse_int_impl(std::string_view text, std::int64_t& result) {
    const std::string body = trim(text);
    // A view into `body`, which must therefore stay alive as a named local.
    std::string_view s = body;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return IntParse::kInvalid;
    // The largest magnitude allowed: 2^63 with a minus sign, 2^63 - 1 without.
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
    std::uint64_t value = 0;
    bool overflow = false;
    bool previous_digit = false;  // an underscore must sit between two digits
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (s[pos] == '_') {
            if (!previous_digit) return IntParse::kInvalid;
            previous_digit = false;
            ++pos;
            continue;
        }
        if (utf8_sequence_length(s, pos) == 0) return IntParse::kInvalid;
        const char32_t cp = next_code_point(s, pos);
        if (!is_decimal(cp)) return IntParse::kInvalid;
        const auto digit = static_cast<std::uint64_t>(u_charDigitValue(static_cast<UChar32>(cp)));
        // Tested before multiplying, so the product cannot pass the limit: without a sign,
        // 922337203685477580 may be followed by 7 but not by 8.
        if (value > (limit - digit) / 10) overflow = true;
        if (!overflow) value = value * 10 + digit;
        previous_digit = true;
    }
    // Refuses an underscore at the end, as in "1_".
    if (!previous_digit) return IntParse::kInvalid;
    if (overflow) return IntParse::kOverflow;
    // Unsigned subtraction wraps, so a magnitude of 2^63 gives the smallest int64 without negating
    // a value that int64 cannot hold.
    result = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
    return IntParse::kOk;
}

}  // namespace

std::int64_t parse_int(std::string_view text) {
    std::int64_t result = 0;
    switch (parse_int_impl(text, result)) {
        case IntParse::kOk:
            return result;
        case IntParse::kOverflow:
            throw std::out_of_range("integer out of range: " + py_repr_text(text));
        case IntParse::kInvalid:
            break;
    }
    throw std::invalid_argument("invalid literal for int() with base 10: " + py_repr_text(text));
}

std::optional<std::int64_t> try_parse_int(std::string_view text) noexcept {
    // Building the trimmed copy can throw on failed allocation, which would end the program if it
    // left a noexcept function.
    try {
        std::int64_t result = 0;
        if (parse_int_impl(text, result) == IntParse::kOk) return result;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace irvo
