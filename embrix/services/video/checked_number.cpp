/*
 * Range checks that return the value unchanged or throw a VideoError naming the parameter and its
 * limits. Both bounds are inclusive.
 */
#include <cmath>

#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

double checked_number(std::string_view name, double value, double min, double max) {
    // NaN compares false with both bounds, so the range test alone would let it through.
    if (!std::isfinite(value) || value < min || value > max) {
        // The value is quoted only when finite, because number_text itself throws on NaN and
        // infinity.
        throw VideoError(std::string(name) + " must be a number from " + number_text(min) + " to " + number_text(max) +
                         (std::isfinite(value) ? ", not " + number_text(value) : std::string()));
    }
    return value;
}

std::int64_t checked_whole(std::string_view name, std::int64_t value, std::int64_t min, std::int64_t max) {
    if (value < min || value > max) {
        throw VideoError(std::string(name) + " must be a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not " + std::to_string(value));
    }
    return value;
}

}  // namespace irvo::services::video
