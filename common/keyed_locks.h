#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace irvo {

// One lock per key, made when first asked for and dropped when no one holds or waits for it, so
// holders of different keys never wait for each other and unused keys cost nothing.
template <typename Key>
class KeyedLocks {
public:
    // Holds the lock of one key until it ends or release() is called.
    class Held {
    public:
        Held(KeyedLocks& locks, Key key) : locks_(&locks), key_(std::move(key)) {}
        Held(Held&& other) noexcept : locks_(std::exchange(other.locks_, nullptr)), key_(std::move(other.key_)) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;
        ~Held() { release(); }

        void release() {
            if (locks_ != nullptr) {
                std::exchange(locks_, nullptr)->unlock(key_);
            }
        }

    private:
        KeyedLocks* locks_;
        Key key_;
    };

    // Waits until no one else holds `key`, then holds it.
    Held lock(const Key& key) {
        std::unique_lock guard(state_lock_);
        Entry& entry = entries_[key];
        ++entry.users;
        changed_.wait(guard, [&] { return !entry.held; });
        entry.held = true;
        return Held(*this, key);
    }

private:
    struct Entry {
        bool held = false;
        unsigned users = 0;  // the holder and the waiters
    };

    void unlock(const Key& key) {
        {
            const std::lock_guard guard(state_lock_);
            const auto found = entries_.find(key);
            found->second.held = false;
            if (--found->second.users == 0) {
                entries_.erase(found);
            }
        }
        changed_.notify_all();
    }

    std::mutex state_lock_;  // guards entries_
    std::condition_variable changed_;
    std::map<Key, Entry> entries_;
};

}  // namespace irvo
