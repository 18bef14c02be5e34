/*
 * Writes a number for a command line with a dot as decimal point whatever the locale, and without
 * an exponent. NaN and infinity throw.
 */
#include <charconv>
#include <cmath>
#include <system_error>

#include "embrix/services/video/video.h"

namespace irvo::services {

std::string number_text(double value) {
    if (!std::isfinite(value)) {
        throw VideoError("a number in a command must be finite");
    }
    char buffer[400];
    std::to_chars_result written{};
    // Whole values drop the fraction, so 2.0 gives "2"; the limit keeps the cast within long long.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
    } else {
        // Fixed form writes 0.00001 as such, not as 1e-05.
        written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    }
    if (written.ec != std::errc()) {
        throw VideoError("a number in a command is too long");
    }
    return std::string(buffer, written.ptr);
}

}  // namespace irvo::services
