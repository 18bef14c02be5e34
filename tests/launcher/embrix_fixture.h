#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/http/http_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/running_program.h"
#include "tests/support/wait_until_serving.h"
#include "tests/storage/storage_test_helpers.h"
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
    std::unique_ptr<RunningProgram> start(const Env& overrides, const std::filesystem::path& program =
                                                                    std::filesystem::path(IRVO_BINARY_DIR) / "embrix") {
        Env env = {{"HOME", home_.path().string()}, {"IRVO_PORT", std::to_string(port_)}};
        for (const char* name : {"IRVO_CORS_ORIGINS", "IRVO_GENERATED_DIR", "IRVO_TEMPLATES_DIR"}) {
            env.emplace_back(name, std::nullopt);
        }
        env.insert(env.end(), overrides.begin(), overrides.end());
        return std::make_unique<RunningProgram>(program, env,
                                                logs_.path() / ("embrix-" + std::to_string(++starts_) + ".log"));
    }

    // Waits until the program answers the pack description; fails when it ends first.
    void wait_until_serving(RunningProgram& program) { ASSERT_TRUE(irvo::test::wait_until_serving(program, port_)); }

    storage::test::TestDatabase database_;
    irvo::test::TempFolder home_;
    irvo::test::TempFolder logs_;
    int port_;
    int starts_ = 0;
};

}  // namespace irvo::launcher::test
