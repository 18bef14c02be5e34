/*
 * Reads a media file's length in seconds, with 0 standing for unknown. Neither function throws, so
 * a failed probe does not stop a caller that wants the length as an estimate.
 */
#include <charconv>
#include <cmath>

#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

double probed_duration(const Json& probe) noexcept {
    try {
        // A missing key or a duration that is not a string throws here and ends in the catch as 0.
        const Json& text = probe.at("format").at("duration");
        const std::string& digits = text.get_ref<const std::string&>();
        double seconds = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
        const bool whole = error == std::errc() && end == digits.data() + digits.size();
        return whole && std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    } catch (...) {
        return 0.0;
    }
}

double media_duration(const std::string& absolute_path) noexcept {
    try {
        return probed_duration(probe_media(absolute_path));
    } catch (...) {
        return 0.0;
    }
}

}  // namespace irvo::services::video
