#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <span>

#include "common/files/files.h"

namespace irvo {

// An epoll set that also watches an eventfd of its own, so that any thread can wake the one
// thread that waits on it (work handed over, or the stop). The server's event loop and its answer
// writer each wait on one.
class WakeableEpoll {
public:
    // Throws std::system_error with `what` when the descriptors cannot be made, and "epoll_ctl"
    // when the eventfd cannot be watched.
    explicit WakeableEpoll(const char* what);

    // Watches `fd` for `events`; false when the system refuses.
    bool add(int fd, std::uint32_t events) noexcept;
    // Watches `fd` for input. Throws std::system_error "epoll_ctl" when the system refuses.
    void watch(int fd);
    void unwatch(int fd) noexcept;

    // Any thread: the waiting thread wakes.
    void wake() noexcept;
    // True when the ready `fd` is the wake-up, which is then taken (its count read and dropped).
    bool take_wake(int fd) noexcept;

    // epoll_wait into `events`: the number of ready entries, or -1 with errno set.
    int wait(std::span<epoll_event> events, int timeout_ms) noexcept;

private:
    UniqueFd epoll_;
    WakeEvent wake_;
};

}  // namespace irvo
