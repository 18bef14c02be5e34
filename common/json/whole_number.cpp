/*
 * Converts a JSON boolean, number or numeric string to a signed 64-bit integer, and throws
 * std::invalid_argument for whatever has no such value.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "common/json/json.h"
#include "common/text/parse_int.h"

namespace irvo {

std::int64_t whole_number(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Tested before is_number_integer, which is also true for unsigned values and would let one
    // above the signed maximum wrap to a negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw std::invalid_argument("number too large: " + value.dump());
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
        const double number = std::trunc(value.get<double>());
        // The bound sits just under 2^63 (about 9.223e18), which keeps the cast below defined; NaN
        // and infinities fail isfinite.
        if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) {
            throw std::invalid_argument("cannot convert " + py_str(value) + " to a whole number");
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_string()) {
        const std::optional<std::int64_t> number = try_parse_int(value.get<std::string>());
        if (!number) throw std::invalid_argument("invalid literal for int() with base 10: " + py_repr(value));
        return *number;
    }
    // Null, lists and objects end up here.
    throw std::invalid_argument("not a whole number: " + py_repr(value));
}

}  // namespace irvo
