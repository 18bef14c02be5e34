/*
 * Wraps an epoll set whose own wake-up descriptor is registered at construction, so that wake
 * makes a blocked wait return. The waiting thread passes ready descriptors to take_wake, which
 * tells the wake-up from the rest.
 */
#include "common/http/wakeable_epoll.h"

#include <cerrno>
#include <system_error>

namespace irvo {

WakeableEpoll::WakeableEpoll(const char* what) : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(what) {
    if (!epoll_) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    watch(wake_.fd());
}

bool WakeableEpoll::add(int fd, std::uint32_t events) noexcept {
    epoll_event event{};
    event.events = events;
    // wait hands this back in the ready entry, the only mark of which descriptor it is.
    event.data.fd = fd;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

void WakeableEpoll::watch(int fd) {
    if (!add(fd, EPOLLIN)) {
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
}

void WakeableEpoll::unwatch(int fd) noexcept {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void WakeableEpoll::wake() noexcept {
    wake_.wake();
}

bool WakeableEpoll::take_wake(int fd) noexcept {
    if (fd != wake_.fd()) {
        return false;
    }
    // The watch is level-triggered: left undrained, the wake-up would end every later wait at
    // once.
    wake_.drain();
    return true;
}

int WakeableEpoll::wait(std::span<epoll_event> events, int timeout_ms) noexcept {
    return ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), timeout_ms);
}

}  // namespace irvo
