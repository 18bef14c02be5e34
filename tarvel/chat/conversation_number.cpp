/*
 * Turns a request's JSON value into a positive 64-bit id: each accepted kind of value has its own
 * conversion, and one check at the end turns away zero and negatives.
 */
#include <cmath>

#include "tarvel/chat/chat_internal.h"
#include "common/text/parse_int.h"

namespace irvo::chat {

std::optional<std::int64_t> conversation_number(const Json& value) {
    std::optional<std::int64_t> number;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        number = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double real = value.get<double>();
        // Bounds just inside the 64-bit range keep the cast from overflowing: 7.0 gives 7, 7.5
        // gives nothing.
        if (!std::isfinite(real) || std::trunc(real) != real || real >= 9.2e18 || real <= -9.2e18) return std::nullopt;
        number = static_cast<std::int64_t>(real);
    } else if (value.is_string()) {
        number = try_parse_int(value.get_ref<const std::string&>());
    }
    if (!number || *number <= 0) return std::nullopt;
    return number;
}

}  // namespace irvo::chat
