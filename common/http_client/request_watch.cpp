/*
 * Ends blocked network calls from outside: a requesting thread registers an Entry with the
 * process-wide Watchdog, whose thread walks the registered entries, marks one as fired on its
 * deadline or cancel test and shuts its socket down. Each Entry belongs to its RequestWatch while
 * the Watchdog holds a bare pointer, so it must be removed before it is freed. Entry state is
 * shared under one mutex, which the loop also holds while it asks the cancel tests, so a test must
 * not call back into the Watchdog.
 */
#include "common/http_client/request_watch.h"

#include <sys/socket.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

namespace irvo {

struct RequestWatch::Entry {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::function<bool()> cancelled;
    int socket_fd = -1;
    Fired fired = Fired::no;
};

namespace {

using Clock = std::chrono::steady_clock;

// How often the cancel tests are asked.
constexpr std::chrono::milliseconds kTick{50};

// The one thread that looks after every watched request of the process. It sleeps while no
// request is watched and is stopped and joined when the process ends.
class Watchdog {
public:
    static Watchdog& instance() {
        static Watchdog watchdog;
        return watchdog;
    }

    // The lock is dropped before the join, because run() needs mutex_ to come out of its wait and
    // see stopping_; joining while holding it would deadlock.
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void add(RequestWatch::Entry* entry) {
        bool was_idle = false;
        {
            std::lock_guard lock(mutex_);
            was_idle = entries_.empty();
            entries_.insert(entry);
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { run(); });
            }
        }
        // A thread that already ticks looks at the new entry within one tick; only an idle one
        // needs waking (every deadline is longer than a tick).
        if (was_idle) wake_.notify_all();
    }

    void remove(RequestWatch::Entry* entry) {
        // run() keeps mutex_ for a whole pass, so once this returns the thread can no longer touch
        // the entry and its owner may free it.
        std::lock_guard lock(mutex_);
        entries_.erase(entry);
    }

    void set_socket(RequestWatch::Entry* entry, int socket_fd) {
        std::lock_guard lock(mutex_);
        entry->socket_fd = socket_fd;
        // Covers a request that fired while it had no socket yet: the loop skips fired entries, so
        // nothing else would shut this one.
        if (entry->fired != RequestWatch::Fired::no) {
            shut(*entry);
        }
    }

    RequestWatch::Fired fired(const RequestWatch::Entry* entry) {
        std::lock_guard lock(mutex_);
        return entry->fired;
    }

private:
    static void shut(const RequestWatch::Entry& entry) {
        if (entry.socket_fd >= 0) {
            ::shutdown(entry.socket_fd, SHUT_RDWR);
        }
    }

    static bool cancel_asked(const RequestWatch::Entry& entry) noexcept {
        try {
            return entry.cancelled && entry.cancelled();
        } catch (...) {
            // An exception leaving the thread would end the process, so a throwing test counts as
            // not cancelled and is asked again on a later pass.
            return false;
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (entries_.empty()) {
                wake_.wait(lock, [this] { return stopping_ || !entries_.empty(); });
                continue;
            }
            const Clock::time_point now = Clock::now();
            Clock::time_point next = now + kTick;
            for (RequestWatch::Entry* entry : entries_) {
                if (entry->fired != RequestWatch::Fired::no) {
                    continue;
                }
                // The deadline comes first: when both hold, the cancel test is not asked and the
                // request reports deadline.
                if (entry->deadline && now >= *entry->deadline) {
                    entry->fired = RequestWatch::Fired::deadline;
                } else if (cancel_asked(*entry)) {
                    entry->fired = RequestWatch::Fired::cancelled;
                } else {
                    // Shortens the sleep to the nearest deadline: at 1000 ms next is 1050, and a
                    // deadline at 1020 makes it 1020.
                    if (entry->deadline && *entry->deadline < next) {
                        next = *entry->deadline;
                    }
                    continue;
                }
                shut(*entry);
            }
            wake_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;  // guards entries_, every entry's socket and fired state, stopping_
    std::condition_variable wake_;
    std::set<RequestWatch::Entry*> entries_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

RequestWatch::RequestWatch(std::optional<Clock::time_point> deadline, std::function<bool()> cancelled) {
    if (!deadline && !cancelled) {
        return;
    }
    entry_ = std::make_unique<Entry>(Entry{deadline, std::move(cancelled)});
    Watchdog::instance().add(entry_.get());
}

RequestWatch::~RequestWatch() {
    if (entry_ != nullptr) {
        Watchdog::instance().remove(entry_.get());
    }
}

void RequestWatch::watch_socket(int socket_fd) {
    if (entry_ != nullptr) {
        Watchdog::instance().set_socket(entry_.get(), socket_fd);
    }
}

void RequestWatch::release_socket() {
    watch_socket(-1);
}

RequestWatch::Fired RequestWatch::fired() const {
    return entry_ == nullptr ? Fired::no : Watchdog::instance().fired(entry_.get());
}

}  // namespace irvo
