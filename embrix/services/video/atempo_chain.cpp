/*
 * Builds a chain of atempo steps from 0.5 to 2 whose product is the speed: 5 becomes 2.0, 2.0 and
 * 1.25.
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

std::string atempo_chain(double speed) {
    std::string chain;
    double remaining = speed;
    while (remaining > 2.0) {
        chain += "atempo=2.0,";
        remaining /= 2.0;
    }
    while (remaining < 0.5) {
        chain += "atempo=0.5,";
        remaining *= 2.0;
    }
    return chain + "atempo=" + number_text(remaining);
}

}  // namespace irvo::services::video
