/*
 * Measures a client's reading as bytes handed to the socket less those still queued, and pushes a
 * deadline back whenever that figure grows.
 */
#include "common/http/client_progress.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace irvo {

ClientProgress::ClientProgress(int fd, std::chrono::milliseconds stall_limit, std::uint64_t handed,
                               Clock::time_point now)
    : fd_(fd), stall_limit_(stall_limit), taken_(taken(handed)), deadline_(now + stall_limit) {}

std::int64_t ClientProgress::taken(std::uint64_t handed) const {
    int queued = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0) {
        queued = 0;  // no queue to look at: the bytes handed are the progress
    }
    return static_cast<std::int64_t>(handed) - queued;
}

bool ClientProgress::stalled(std::uint64_t handed, Clock::time_point now) {
    const std::int64_t taken_now = taken(handed);
    // With 1000 handed and 400 queued, 600 are taken; 500 more handed with 900 queued is still
    // 600, so the deadline stands.
    if (taken_now > taken_) {
        taken_ = taken_now;
        deadline_ = now + stall_limit_;
    }
    return now >= deadline_;
}

}  // namespace irvo
