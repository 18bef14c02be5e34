/*
 * Reads the system clock as fractional seconds since its epoch.
 */
#include "common/text/iso_time.h"

namespace irvo {

double epoch_seconds_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace irvo
