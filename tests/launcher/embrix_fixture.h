#pragma once

#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/http/http_fixture.h"
#include "tests/support/running_program.h"
#include "tests/storage/test_database.h"
#include "tests/support/temp_folder.h"

namespace irvo::launcher::test {

using irvo::test::free_port;
using irvo::test::RunningProgram;

// Variables set for a started program; nullopt removes one.
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The embrix program of this build, started with a fresh home folder and the test database.
class Embrix : public ::testing::Test {
protected:
    Embrix() : port_(free_port()) {}

    // `overrides` come last, so they win over the defaults set here.
    std::unique_ptr<RunningProgram> start(const Env& overrides,
                                          const std::filesystem::path& program = std::filesystem::path(IRVO_BINARY_DIR) /
                                                                                 "embrix") {
        Env env = {{"HOME", home_.path().string()}, {"IRVO_PORT", std::to_string(port_)}};
        for (const char* name : {"IRVO_CORS_ORIGINS", "IRVO_GENERATED_DIR", "IRVO_TEMPLATES_DIR"}) {
            env.emplace_back(name, std::nullopt);
        }
        env.insert(env.end(), overrides.begin(), overrides.end());
        return std::make_unique<RunningProgram>(program, env,
                                                logs_.path() / ("embrix-" + std::to_string(++starts_) + ".log"));
    }

    // Waits until the program answers the pack description; fails when it ends first.
    void wait_until_serving(RunningProgram& program) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto status = program.exit_status()) {
                FAIL() << "embrix ended with status " << *status << ":\n" << program.log();
            }
            try {
                if (http_test::call(port_, "GET", "/api/pack/meta").status == 200) {
                    return;
                }
            } catch (const Poco::Exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "embrix did not answer within 60 s:\n" << program.log();
    }

    storage::test::TestDatabase database_;
    irvo::test::TempFolder home_;
    irvo::test::TempFolder logs_;
    int port_;
    int starts_ = 0;
};

}  // namespace irvo::launcher::test
