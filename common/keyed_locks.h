#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace irvo {

// One lock per key, made when first asked for and dropped when no one holds or waits for it, so
// holders of different keys never wait for each other and unused keys cost nothing. The holders
// of one key take their turns in the order they asked for it.
template <typename Key>
class KeyedLocks {
public:
    // Holds the lock of one key until it ends or release() is called.
    class Held {
    public:
        Held(Held&& other) noexcept : locks_(std::exchange(other.locks_, nullptr)), key_(std::move(other.key_)) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;
        ~Held() { release(); }

        void release() {
            if (locks_ != nullptr) {
                std::exchange(locks_, nullptr)->pass_turn(key_);
            }
        }

    private:
        friend class KeyedLocks;
        Held(KeyedLocks& locks, Key key) : locks_(&locks), key_(std::move(key)) {}

        KeyedLocks* locks_;
        Key key_;
    };

    // A place in the line of one key, taken without waiting: its turn comes after those of every
    // place and lock of the key asked for before it. Given up, unused, when it ends.
    class Place {
    public:
        Place(Place&& other) noexcept
            : locks_(std::exchange(other.locks_, nullptr)), key_(std::move(other.key_)), number_(other.number_) {}
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        Place& operator=(Place&&) = delete;
        ~Place() {
            if (locks_ != nullptr) {
                std::exchange(locks_, nullptr)->give_up(key_, number_);
            }
        }

        // Waits for this place's turn, then holds the key's lock.
        Held wait() {
            KeyedLocks& locks = *std::exchange(locks_, nullptr);
            locks.wait_for_turn(key_, number_);
            return Held(locks, key_);
        }

    private:
        friend class KeyedLocks;
        Place(KeyedLocks& locks, Key key, std::uint64_t number)
            : locks_(&locks), key_(std::move(key)), number_(number) {}

        KeyedLocks* locks_;
        Key key_;
        std::uint64_t number_;
    };

    // Takes a place in the line of `key` now; its holder waits for the turn later (Place::wait).
    Place place(const Key& key) {
        const std::lock_guard guard(state_lock_);
        Entry& entry = entries_[key];
        ++entry.users;
        return Place(*this, key, entry.next++);
    }

    // Waits until everyone who asked for `key` before has had their turn, then holds it.
    Held lock(const Key& key) { return place(key).wait(); }

private:
    struct Entry {
        std::uint64_t next = 0;            // the number the next place gets
        std::uint64_t serving = 0;         // the number whose turn it is
        std::set<std::uint64_t> given_up;  // later places given up before their turn
        unsigned users = 0;                // the holder and the places waiting
    };

    void wait_for_turn(const Key& key, std::uint64_t number) {
        std::unique_lock guard(state_lock_);
        Entry& entry = entries_.find(key)->second;
        changed_.wait(guard, [&] { return entry.serving == number; });
    }

    // Ends the turn being served (or a place given up) and skips the places given up after it.
    // Called with state_lock_ held.
    void advance(typename std::map<Key, Entry>::iterator found) {
        Entry& entry = found->second;
        ++entry.serving;
        while (!entry.given_up.empty() && *entry.given_up.begin() == entry.serving) {
            entry.given_up.erase(entry.given_up.begin());
            ++entry.serving;
        }
        if (--entry.users == 0) {
            entries_.erase(found);
        }
    }

    void pass_turn(const Key& key) {
        {
            const std::lock_guard guard(state_lock_);
            advance(entries_.find(key));
        }
        changed_.notify_all();
    }

    void give_up(const Key& key, std::uint64_t number) {
        {
            const std::lock_guard guard(state_lock_);
            const auto found = entries_.find(key);
            if (found->second.serving == number) {
                advance(found);
            } else {
                found->second.given_up.insert(number);
                --found->second.users;
            }
        }
        changed_.notify_all();
    }

    std::mutex state_lock_;  // guards entries_
    std::condition_variable changed_;
    std::map<Key, Entry> entries_;
};

}  // namespace irvo
