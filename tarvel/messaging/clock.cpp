/*
 * Lets a thread sleep for a set time yet wake early when another thread requests a stop. The clock
 * hands its waits to the StopSignal, and nothing here clears the flag, so later waits end at once
 * too.
 */
#include "tarvel/messaging/clock_internal.h"
#include "tarvel/messaging/messaging.h"

namespace irvo::messaging {

void StopSignal::request() {
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

bool StopSignal::wait_for(std::chrono::milliseconds duration) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so an earlier request returns false immediately and
    // a spurious wakeup keeps waiting.
    return !changed_.wait_for(lock, duration, [this] { return requested_; });
}

namespace {

class MachineClock : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    bool wait(std::chrono::milliseconds duration, const StopSignal& stop) override { return stop.wait_for(duration); }
};

}  // namespace

Clock& system_clock() {
    static MachineClock clock;
    return clock;
}

}  // namespace irvo::messaging
