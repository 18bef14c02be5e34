/*
 * Wakes a waiting thread through an eventfd counter: wake adds one, which makes the descriptor
 * readable, and drain sets it back to zero.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "common/files/files.h"

namespace irvo {

WakeEvent::WakeEvent(const char* what) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) {
        throw std::system_error(errno, std::generic_category(), what);
    }
}

void WakeEvent::wake() const noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_.get(), &one, sizeof one);
}

void WakeEvent::drain() const noexcept {
    std::uint64_t count = 0;
    // One read takes the whole count, so three wakes need one drain; at zero it fails instead of
    // blocking.
    [[maybe_unused]] const ssize_t got = ::read(fd_.get(), &count, sizeof count);
}

}  // namespace irvo
