#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/process/process.h"
#include "tests/support/file_text.h"
#include "tests/support/taken_port.h"
#include "tests/support/temp_folder.h"

namespace irvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kScriptsDir = fs::path(IRVO_SOURCE_DIR) / "scripts";

ProcessResult run(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {}) {
    ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.env_overrides = std::move(env);
    spec.timeout = 120s;
    return run_process(spec);
}

TEST(RunScript, ATakenPortIsToldBeforeAnythingIsSetUpAndNamesIrvoPort) {
    const irvo::test::TakenPort taken;
    const std::string port = std::to_string(taken.port());
    const ProcessResult result = run({"bash", (kScriptsDir / "run.sh").string()}, {{"IRVO_PORT", port}});
    EXPECT_EQ(result.outcome, ProcessOutcome::Exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.stderr_text.find("port " + port + " is already in use"), std::string::npos) << result.stderr_text;
    EXPECT_NE(result.stderr_text.find("IRVO_PORT"), std::string::npos) << result.stderr_text;
    EXPECT_EQ(result.stderr_text.find("built in"), std::string::npos) << "nothing may be set up first";
}

// Once the tests are built, the test command lists them at once: no set-up, build or database.
TEST(TestScript, ListingTheBuiltTestsNeedsNoBuildOrDatabase) {
    const ProcessResult result = run({"bash", (kScriptsDir / "test.sh").string(), "-N"}, {{"IRVO_BUILD_DIR", IRVO_BINARY_DIR}});
    EXPECT_EQ(result.outcome, ProcessOutcome::Exited);
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_NE(result.stdout_text.find("TestScript.ListingTheBuiltTestsNeedsNoBuildOrDatabase"), std::string::npos)
        << result.stdout_text;
    EXPECT_NE(result.stdout_text.find("FuzzReplay.json"), std::string::npos) << result.stdout_text;
    EXPECT_EQ(result.stderr_text.find("[setup]"), std::string::npos) << result.stderr_text;
}

// Until every test program is built (the run command builds none), the names are not there to
// list: the command says so, and how to build them, without setting anything up or building.
TEST(TestScript, ListingBeforeTheTestBuildSaysWhereTheNamesComeFrom) {
    for (const std::string& testfile : {std::string(), std::string("add_test(test_app_NOT_BUILT test_app_NOT_BUILT)\n"
                                                                   "add_test(FuzzReplay.json /bin/true)\n")}) {
        const irvo::test::TempFolder build;
        if (!testfile.empty()) irvo::test::write_file(build.path() / "CTestTestfile.cmake", testfile);
        const ProcessResult result =
            run({"bash", (kScriptsDir / "test.sh").string(), "-N"}, {{"IRVO_BUILD_DIR", build.path().string()}});
        EXPECT_EQ(result.outcome, ProcessOutcome::Exited);
        EXPECT_EQ(result.exit_code, 1) << result.stderr_text;
        EXPECT_EQ(result.stdout_text, "");
        EXPECT_NE(result.stderr_text.find("the test names come with the test build"), std::string::npos)
            << result.stderr_text;
        EXPECT_NE(result.stderr_text.find("bash scripts/build.sh"), std::string::npos) << result.stderr_text;
        EXPECT_EQ(result.stderr_text.find("checking the packages"), std::string::npos) << result.stderr_text;
    }
}

}  // namespace
}  // namespace irvo
