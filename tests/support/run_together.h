#pragma once

#include <exception>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace irvo::test {

// Runs action(i) for every i below `count`, each on a thread of its own, all released at the
// same moment. Answers per thread the text of the failure that escaped the action, "" for none.
template <typename Action>
std::vector<std::string> run_together(int count, Action action) {
    std::vector<std::string> failures(count);
    std::latch start(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                action(i);
            } catch (const std::exception& error) {
                failures[i] = error.what();
            } catch (...) {
                failures[i] = "unknown failure";
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return failures;
}

}  // namespace irvo::test
