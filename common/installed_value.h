#pragma once

// A module-wide value installed once at start (and again by tests), read from any thread
// without a lock.

#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>

namespace irvo {

template <typename T>
class InstalledValue {
public:
    // Makes `value` the one that get() returns from now on. References handed out earlier stay
    // valid: every installed value stays alive.
    void install(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
        current_.store(&values_.back(), std::memory_order_release);
    }

    // The installed value. Throws std::logic_error with `what_is_missing` before one was installed.
    const T& get(const char* what_is_missing) const {
        const T* current = current_.load(std::memory_order_acquire);
        if (current == nullptr) {
            throw std::logic_error(what_is_missing);
        }
        return *current;
    }

private:
    std::mutex mutex_;  // guards values_
    std::list<T> values_;
    std::atomic<const T*> current_{nullptr};
};

}  // namespace irvo
