#pragma once

// A bound on how many database operations run at once (see DbSlots).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace irvo {

// Bounds how many database operations run at once, so that the server's many request threads never
// ask the database for more connections than it allows. An operation takes a slot before it
// connects and gives it back when its scope closes. When every slot is taken it waits its turn
// (first come, first served) up to `wait`, then fails with DbBusy. A thread that already holds a
// slot opens further scopes without waiting: it would otherwise wait on itself. Slots are kept
// per thread, so a scope stays on the thread that opened it.
class DbBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DbSlots {
public:
    // A taken slot; given back when destroyed. Empty after a move.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

    private:
        friend class DbSlots;
        Slot(DbSlots* slots, std::thread::id holder, bool counted)
            : slots_(slots), holder_(holder), counted_(counted) {}
        void release() noexcept;

        DbSlots* slots_ = nullptr;
        std::thread::id holder_;
        bool counted_ = false;  // false for a scope opened inside another on the same thread
    };

    DbSlots(int capacity, std::chrono::milliseconds wait);
    DbSlots(const DbSlots&) = delete;
    DbSlots& operator=(const DbSlots&) = delete;

    // Throws DbBusy "Database busy: ..." when no slot came free in time.
    Slot take();
    // A slot for a scope that another thread will use, taken only when one is free now (and no
    // one waits for it); nothing otherwise. It counts against the bound like any other.
    std::optional<Slot> try_take();
    // A test hook: how many takers wait for their turn now. The server never asks; the tests of
    // the waiting line do.
    std::size_t waiting_for_tests() const;

private:
    struct Waiter {
        std::condition_variable turn;
        bool granted = false;
    };

    void give_back(std::thread::id holder, bool counted) noexcept;

    const int capacity_;
    const std::chrono::milliseconds wait_;
    mutable std::mutex mutex_;
    int free_;                                       // guarded by mutex_
    std::deque<Waiter*> waiting_;                    // guarded by mutex_, oldest first
    std::unordered_map<std::thread::id, int> held_;  // guarded by mutex_: open slots per thread
};

}  // namespace irvo
