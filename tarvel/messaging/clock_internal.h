#pragma once

// Clocks and waits (the relay's reconnect waits and the briefing scheduler take one).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace irvo::messaging {

// A stop request that waits can watch.
class StopSignal {
public:
    void request();
    bool requested() const;
    // Waits up to `duration`; true when the whole time passed without a stop request.
    bool wait_for(std::chrono::milliseconds duration) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool requested_ = false;  // guarded by mutex_
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Waits `duration` unless `stop` is requested first; true when the whole wait passed.
    virtual bool wait(std::chrono::milliseconds duration, const StopSignal& stop) = 0;
};

// The machine's clock.
Clock& system_clock();

}  // namespace irvo::messaging
