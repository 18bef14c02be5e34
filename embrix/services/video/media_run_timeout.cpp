/*
 * Turns media length into a run's time limit: a base plus a share per second, rounded up and
 * capped.
 */
#include <algorithm>
#include <cmath>

#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

std::chrono::seconds media_run_timeout(double media_seconds) {
    // A negative length or NaN counts as 0, leaving just the base time.
    const double seconds = kMediaRunBaseSeconds + kMediaRunSecondsPerSecond * std::max(0.0, media_seconds);
    if (!std::isfinite(seconds) || seconds >= kMediaRunMaxSeconds) {
        return std::chrono::seconds(kMediaRunMaxSeconds);
    }
    return std::chrono::seconds(static_cast<long long>(std::ceil(seconds)));
}

}  // namespace irvo::services::video
