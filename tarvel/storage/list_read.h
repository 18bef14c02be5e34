#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/db/db_scope.h"
#include "common/http/stream.h"
#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {

// One read of a message list's rows, run by the list page readers on a database scope of its
// own (given back before it is done), then waited for (before the answer's head goes out) or
// asked after (while the answer rests, until `ready` is called).
template <typename T>
class ListRead : public std::enable_shared_from_this<ListRead<T>> {
public:
    using Read = std::function<T(DbScope& scope)>;
    using Clock = std::chrono::steady_clock;

    // Queues `read` in the line of its `turn` (ListTurn); `ready` is called on the reader's thread
    // once it is done. A read that waited in line past kListPageWait fails without reading
    // (DbBusy), as does one no longer waited for (cancelled, or given up by wait) and one dropped
    // by the readers' stop.
    static std::shared_ptr<ListRead> start(Read read, PieceReady ready, ListTurn turn) {
        std::shared_ptr<ListRead> self(new ListRead(std::move(read)));
        if (ready) self->listeners_.push_back(std::move(ready));
        self->turn_ = turn;
        self->pending_ = self;
        self->queue(turn);
        return self;
    }

    // A reader in `turn`'s line now waits for it too (a read that others share): a read still
    // waiting in a later line is queued again in `turn`'s line (else nothing changes), and runs
    // once, at the first of its turns; the wait in line is counted from now.
    void hurry(ListTurn turn) {
        {
            std::lock_guard lock(mutex_);
            if (turn_ >= turn || started_) return;
            turn_ = turn;
            queued_ = Clock::now();
        }
        queue(turn);
    }

    // Its waiter has gone: a read still in line is skipped.
    void cancel() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }

    // `ready` is called once it is done: at once (here) when it is, else on the reader's thread.
    void when_done(PieceReady ready) {
        {
            std::lock_guard lock(mutex_);
            if (!done_) {
                listeners_.push_back(std::move(ready));
                return;
            }
        }
        ready();
    }

    bool done() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

    // Done, and failed.
    bool failed() const {
        std::lock_guard lock(mutex_);
        return done_ && error_;
    }

    // Once done: its value, or its failure thrown.
    T take() {
        std::lock_guard lock(mutex_);
        if (error_) {
            std::rethrow_exception(error_);
        }
        return std::move(*value_);
    }

    // Once done: a copy of its value (for a read that several share), or its failure thrown.
    T get() const {
        std::lock_guard lock(mutex_);
        if (error_) {
            std::rethrow_exception(error_);
        }
        return *value_;
    }

    // Waits until it is done, then take(). Throws DbBusy when it is not done within kListPageWait
    // (the read, when it comes, is skipped).
    T wait() {
        if (!wait_done()) {
            cancel();
            throw DbBusy(busy_text());
        }
        return take();
    }

    // Waits until it is done, then get(), for a read that several share: one that waits in vain
    // (DbBusy after kListPageWait) leaves the read to the others.
    T wait_shared() {
        if (!wait_done()) {
            throw DbBusy(busy_text());
        }
        return get();
    }

private:
    explicit ListRead(Read read) : read_(std::move(read)), queued_(Clock::now()) {}

    // A turn in line holds the read only through pending_: a turn after the first finds it gone
    // once its waiters have let it go, and keeps no value of it.
    void queue(ListTurn turn) {
        list_page_readers().submit(
            [read = this->weak_from_this()](bool run) {
                if (std::shared_ptr<ListRead> self = read.lock()) self->run(run);
            },
            turn);
    }

    bool wait_done() {
        std::unique_lock lock(mutex_);
        return finished_.wait_for(lock, kListPageWait, [this] { return done_; });
    }

    static std::string busy_text() {
        return "Database busy: a page of the message list waited more than " + std::to_string(kListPageWait.count()) +
               " s for its turn";
    }

    // One of its turns in line: the first reads, a later one does nothing.
    void run(bool run) {
        std::optional<T> value;
        std::exception_ptr error;
        bool skip = false;
        Clock::time_point queued;
        std::shared_ptr<ListRead> held;  // alive to the end of this turn, then only as its waiters keep it
        {
            std::lock_guard lock(mutex_);
            if (started_) return;
            started_ = true;
            held = std::move(pending_);
            skip = abandoned_;
            queued = queued_;
        }
        try {
            if (!run) {
                throw DbBusy("The server is stopping: a page of the message list was not read");
            }
            if (skip || Clock::now() - queued > kListPageWait) {
                throw DbBusy(busy_text());
            }
            DbScope scope = db();
            value.emplace(read_(scope));
        } catch (...) {
            error = std::current_exception();
        }
        std::vector<PieceReady> listeners;
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
            error_ = error;
            done_ = true;
            listeners.swap(listeners_);
        }
        finished_.notify_all();
        // Every listener is told, even when one of them fails; the first failure is reported after.
        std::exception_ptr failed;
        for (const PieceReady& ready : listeners) {
            try {
                ready();
            } catch (...) {
                if (!failed) failed = std::current_exception();
            }
        }
        if (failed) std::rethrow_exception(failed);
    }

    const Read read_;
    // Guards queued_, pending_, turn_, started_, done_, abandoned_, value_, error_ and listeners_.
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    Clock::time_point queued_;
    std::shared_ptr<ListRead> pending_;  // itself, from its start to its first turn in line
    ListTurn turn_ = ListTurn::ordinary;
    bool started_ = false;
    bool done_ = false;
    bool abandoned_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
    std::vector<PieceReady> listeners_;
};

}  // namespace irvo::storage
