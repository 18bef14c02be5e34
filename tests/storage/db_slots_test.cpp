#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>

#include "tarvel/storage/storage.h"
#include "tests/support/eventually.h"
#include "common/db/db_slots.h"

namespace irvo::storage {
namespace {

using namespace std::chrono_literals;

TEST(DbSlots, TheRestWaitTheirTurnThenFailClearly) {
    DbSlots slots(2, 300ms);
    std::promise<void> finish;
    std::latch holding(1);
    std::thread holder([&, done = finish.get_future()] {
        DbSlots::Slot slot = slots.take();
        holding.count_down();
        done.wait();
    });
    DbSlots::Slot first = slots.take();
    holding.wait();

    // Both slots are held (by two threads): a third thread waits, and gives up after its wait.
    try {
        std::async(std::launch::async, [&] { slots.take(); }).get();
        ADD_FAILURE() << "a third slot was handed out";
    } catch (const DbBusy& error) {
        EXPECT_STREQ(error.what(), "Database busy: 2 database operations were running and none ended within 300 ms");
    }
    finish.set_value();
    holder.join();

    // A waiter gets the slot that is given back.
    DbSlots patient(1, 60s);
    std::optional<DbSlots::Slot> held(patient.take());
    std::atomic<bool> served{false};
    std::thread waiter([&] {
        DbSlots::Slot slot = patient.take();
        served = true;
    });
    // Once the waiter stands in line it stays there, unserved, while the slot is held.
    EXPECT_TRUE(irvo::test::eventually([&] { return patient.waiting_for_tests() == 1 || served; }, 20s));
    EXPECT_EQ(patient.waiting_for_tests(), 1u);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(served);
    held.reset();
    waiter.join();
    EXPECT_TRUE(served);
    EXPECT_EQ(patient.waiting_for_tests(), 0u);
}

TEST(DbSlots, AThreadHoldingASlotOpensMoreWithoutWaitingOnItself) {
    DbSlots slots(1, 100ms);
    const auto other_thread_takes = [&] { return std::async(std::launch::async, [&] { slots.take(); }); };
    DbSlots::Slot outer = slots.take();
    {
        DbSlots::Slot inner = slots.take();  // would wait on itself if it needed a slot of its own
        DbSlots::Slot moved = std::move(inner);
    }
    // The inner ones gave nothing back: the one slot is still the outer one's.
    EXPECT_THROW(other_thread_takes().get(), DbBusy);

    // Given back once, after a move too.
    DbSlots::Slot moved_outer = std::move(outer);
    moved_outer = DbSlots::Slot();
    EXPECT_NO_THROW(other_thread_takes().get());
    EXPECT_NO_THROW(other_thread_takes().get());
}

}  // namespace
}  // namespace irvo::storage
