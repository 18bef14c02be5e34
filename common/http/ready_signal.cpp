/*
 * Passes a notice from one thread to a listener under a mutex; without a listener, any number of
 * notices is kept as one flag.
 */
#include "common/http/ready_signal.h"

#include <utility>

namespace irvo {

void ReadySignal::notify() {
    std::lock_guard lock(mutex_);
    if (listener_) {
        // A listener must not call back into this signal: mutex_ is not recursive.
        listener_();
    } else {
        notified_ = true;
    }
}

void ReadySignal::listen(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
    if (notified_ && listener_) {
        notified_ = false;
        listener_();
    }
}

void ReadySignal::stop_listening() {
    std::lock_guard lock(mutex_);
    listener_ = nullptr;
}

void ReadySignal::clear() {
    std::lock_guard lock(mutex_);
    notified_ = false;
}

}  // namespace irvo
