#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/keyed_locks.h"

namespace irvo::test {
namespace {

// Places taken in a line come to their turns in the order they were taken, whichever thread
// waits first; a place given up unused is skipped, and the key's lock is free again at the end.
TEST(KeyedLocks, PlacesTakeTheirTurnsInTheOrderTheyWereTaken) {
    KeyedLocks<std::string> locks;
    std::mutex order_lock;
    std::vector<int> order;
    std::vector<std::thread> threads;
    {
        auto first = locks.lock("a");
        std::vector<KeyedLocks<std::string>::Place> places;
        for (int i = 0; i < 6; ++i) places.push_back(locks.place("a"));
        // Another key is never held up by this line.
        locks.lock("b").release();
        { auto given_up = std::move(places[2]); }
        // The later places start waiting first.
        for (int i = 5; i >= 0; --i) {
            if (i == 2) continue;
            threads.emplace_back([&, i, place = std::move(places[static_cast<std::size_t>(i)])]() mutable {
                auto turn = place.wait();
                const std::lock_guard guard(order_lock);
                order.push_back(i);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4, 5}));
    locks.lock("a").release();
}

// A place given up while it is its turn passes the turn on at once. Without that the next place
// would wait for ever: the waits run on a thread of their own, so the test fails instead of hanging.
TEST(KeyedLocks, APlaceGivenUpOnItsTurnPassesItOn) {
    auto locks = std::make_shared<KeyedLocks<int>>();
    auto first = locks->place(1);
    auto second = std::make_shared<KeyedLocks<int>::Place>(locks->place(1));
    { auto dropped = std::move(first); }
    std::promise<void> turns_came;
    std::future<void> came = turns_came.get_future();
    std::thread([locks, second, turns_came = std::move(turns_came)]() mutable {
        second->wait().release();
        locks->lock(1).release();
        turns_came.set_value();
    }).detach();
    // Far above any stall of a loaded machine: only a turn that never comes takes this long.
    ASSERT_EQ(came.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace irvo::test
