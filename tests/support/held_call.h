#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace irvo::test {

// Holds one call (a fake's answer to a request) until the test lets it go. The time-outs only keep
// a broken run from hanging; the test waits for the call to arrive, never for time to pass.
class HeldCall {
public:
    // On the caller's thread: tells the test the call is here, then waits to be let go.
    void hold() {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
    }
    bool wait_until_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;  // guards arrived_ and released_
    std::condition_variable changed_;
    bool arrived_ = false;
    bool released_ = false;
};

}  // namespace irvo::test
