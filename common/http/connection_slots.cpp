/*
 * Counts the connections that wait for a thread and those being served, and turns the two counts
 * into one signal that can be polled. A connection goes through admit(), begin() and end() in that
 * order; each updates the counts under the mutex, then has update_locked() bring the eventfd into
 * line.
 */
#include "common/http/connection_slots.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace irvo {

ConnectionSlots::ConnectionSlots(int threads, int max_waiting)
    : threads_(threads), max_waiting_(max_waiting), event_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!event_fd_) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

bool ConnectionSlots::admit() {
    std::lock_guard lock(mutex_);
    if (waiting_ >= max_waiting_) {
        return false;
    }
    ++waiting_;
    update_locked();
    return true;
}

void ConnectionSlots::begin() {
    std::lock_guard lock(mutex_);
    if (waiting_ > 0) {
        --waiting_;
    }
    ++running_;
    update_locked();
}

void ConnectionSlots::end() {
    std::lock_guard lock(mutex_);
    --running_;
    update_locked();
}

void ConnectionSlots::update_locked() {
    // With 4 threads, 4 running and 1 waiting raise the signal; the next end() leaves 3 running
    // and lowers it.
    const bool busy = waiting_ > 0 && running_ >= threads_;
    if (busy == raised_) {
        return;
    }
    std::uint64_t value = 1;
    // The descriptor is readable exactly while its counter is not zero.
    const ssize_t done = busy ? ::write(event_fd_.get(), &value, sizeof value) : ::read(event_fd_.get(), &value, sizeof value);
    // After a failed transfer raised_ keeps its old value, so a later update tries again.
    if (done == static_cast<ssize_t>(sizeof value)) {
        raised_ = busy;
    }
}

}  // namespace irvo
