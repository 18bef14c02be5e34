#include <algorithm>
#include <cmath>

#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

std::chrono::seconds media_run_timeout(double media_seconds) {
    const double seconds = MEDIA_RUN_BASE_SECONDS + MEDIA_RUN_SECONDS_PER_SECOND * std::max(0.0, media_seconds);
    if (!std::isfinite(seconds) || seconds >= MEDIA_RUN_MAX_SECONDS) {
        return std::chrono::seconds(MEDIA_RUN_MAX_SECONDS);
    }
    return std::chrono::seconds(static_cast<long long>(std::ceil(seconds)));
}

}  // namespace irvo::services::video
