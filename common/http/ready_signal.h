#pragma once

#include <functional>
#include <mutex>

namespace irvo {

// Carries "more of the body is ready" from the thread that made it to whoever sends the answer
// then. A notice given while no one listens is kept for the next listener, so none is lost
// between a sender finding nothing ready and its starting to listen.
class ReadySignal {
public:
    // Any thread: calls the listener (on this thread), or keeps the notice when there is none.
    void notify();
    // `listener` is called on the next notice, at once when one is kept; it replaces any before.
    void listen(std::function<void()> listener);
    // No listener is called after this returns.
    void stop_listening();
    // Forgets a kept notice: the sender is about to look for more itself.
    void clear();

private:
    std::mutex mutex_;  // guards listener_ and notified_; held while the listener runs
    std::function<void()> listener_;
    bool notified_ = false;
};

}  // namespace irvo
