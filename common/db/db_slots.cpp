/*
 * Hands out a fixed number of slots under one mutex, in order of arrival. free_ counts the slots
 * nobody has, waiting_ queues the takers, and held_ tells take() that a thread already has one, so
 * its nested scopes pass without using capacity. A returned slot goes straight to the oldest
 * waiter and raises free_ only when no one waits.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "common/db/db_slots.h"

namespace irvo {

DbSlots::DbSlots(int capacity, std::chrono::milliseconds wait) : capacity_(capacity), wait_(wait), free_(capacity) {}

DbSlots::Slot DbSlots::take() {
    const std::thread::id holder = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    // With a capacity of 1, a thread's second take() raises its count from 1 to 2 and leaves free_
    // at 0.
    if (const auto mine = held_.find(holder); mine != held_.end()) {
        ++mine->second;
        return Slot(this, holder, false);
    }
    if (free_ > 0 && waiting_.empty()) {
        --free_;
    } else {
        Waiter waiter;
        waiting_.push_back(&waiter);
        // Testing granted guards against spurious wake-ups, and a grant that arrives just as the
        // time runs out still counts. On a timeout the entry must leave the queue, because waiter
        // lives on this stack.
        if (!waiter.turn.wait_for(lock, wait_, [&] { return waiter.granted; })) {
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &waiter));
            const long long ms = wait_.count();
            throw DbBusy("Database busy: " + std::to_string(capacity_) +
                         " database operations were running and none ended within " +
                         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
        }
        // The slot that was handed over is counted in no free_ any more.
    }
    ++held_[holder];
    return Slot(this, holder, true);
}

std::optional<DbSlots::Slot> DbSlots::try_take() {
    const std::lock_guard lock(mutex_);
    if (free_ == 0 || !waiting_.empty()) {
        return std::nullopt;
    }
    --free_;
    // No holder: the scope it opens is not the taking thread's.
    return Slot(this, std::thread::id(), true);
}

std::size_t DbSlots::waiting_for_tests() const {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

void DbSlots::give_back(std::thread::id holder, bool counted) noexcept {
    std::lock_guard lock(mutex_);
    if (const auto mine = held_.find(holder); mine != held_.end() && --mine->second == 0) {
        held_.erase(mine);
    }
    if (!counted) {
        return;
    }
    if (waiting_.empty()) {
        ++free_;
        return;
    }
    // Notified while the mutex is held, so the waiter cannot return and destroy its condition
    // variable before notify_one() is done.
    Waiter* next = waiting_.front();
    waiting_.pop_front();
    next->granted = true;
    next->turn.notify_one();
}

DbSlots::Slot::Slot(Slot&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), holder_(other.holder_), counted_(other.counted_) {}

DbSlots::Slot& DbSlots::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        slots_ = std::exchange(other.slots_, nullptr);
        holder_ = other.holder_;
        counted_ = other.counted_;
    }
    return *this;
}

DbSlots::Slot::~Slot() {
    release();
}

void DbSlots::Slot::release() noexcept {
    if (slots_ != nullptr) {
        std::exchange(slots_, nullptr)->give_back(holder_, counted_);
    }
}

}  // namespace irvo
