#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/http/http_fixture.h"
#include "tests/support/running_program.h"

namespace irvo::test {

// Waits up to 60 s until the program answers GET `probe` on 127.0.0.1:`port` with status 200.
// Fails, with the program's log, when it ends first or does not answer in time.
inline ::testing::AssertionResult wait_until_serving(RunningProgram& program, int port,
                                                     const std::string& probe = "/api/pack/meta") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto status = program.exit_status()) {
            return ::testing::AssertionFailure() << "the program ended with status " << *status << ":\n"
                                                 << program.log();
        }
        try {
            if (http_test::call(port, "GET", probe).status == 200) {
                return ::testing::AssertionSuccess();
            }
        } catch (const Poco::Exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ::testing::AssertionFailure() << "the program did not answer within 60 s:\n" << program.log();
}

}  // namespace irvo::test
