#pragma once

// Waiting in tests for something another thread or process brings about.

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace irvo::test {

// Waits until `done` holds, for at most `limit`; whether it came to hold. It is asked every
// `every` when given; otherwise first after 5 ms, then twice as long after each miss, up to
// 100 ms apart: a check may open a database connection, which costs tens of milliseconds of the
// server's CPU on some machines, and a long wait must not take that CPU from what it waits for.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                       std::optional<std::chrono::milliseconds> every = std::nullopt) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds pause = every.value_or(std::chrono::milliseconds(5));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        if (!every) pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace irvo::test
