#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/messaging/messaging.h"
#include "common/env/env.h"
#include "common/process/process.h"
#include "tests/support/fake_keychain_tool.h"
#include "tests/support/file_text.h"
#include "tests/support/process_gone.h"
#include "tests/support/temp_folder.h"

namespace irvo::messaging::test {
namespace {

using namespace std::chrono_literals;

// A command's processes end with it only where a keychain tool can be found: on the PATH its
// command is given, a relative entry of it taken from the working folder, or on the server's own
// PATH. Elsewhere a job it leaves runs on.
TEST(RunWatchedForKeychain, EndsLeftoversOnlyWhereAKeychainToolIsFound) {
    if (irvo::test::machine_has_keychain_tool()) GTEST_SKIP() << "this machine has a keychain tool of its own";
    const irvo::test::TempFolder folder;
    const std::filesystem::path work = folder.path() / "work";
    const std::filesystem::path tools = folder.path() / "tools";
    std::filesystem::create_directories(work / "bin");
    std::filesystem::create_directories(tools);
    for (const std::filesystem::path& tool : {tools / "security", work / "bin" / "security"}) {
        irvo::test::write_file(tool, "#!/bin/sh\nexit 0\n");
        ::chmod(tool.c_str(), 0755);
    }
    // A `security` that is no program: a plain file, on PATH where the tool would be.
    const std::filesystem::path plain = folder.path() / "plain";
    std::filesystem::create_directories(plain);
    irvo::test::write_file(plain / "security", "#!/bin/sh\nexit 0\n");
    ::chmod((plain / "security").c_str(), 0644);
    const std::string path = env_value("PATH").value_or("/usr/bin:/bin");

    struct Case {
        std::string name;
        std::optional<std::string> command_path;  // the PATH the command is given
        std::optional<std::string> server_path;   // the server's own PATH
        bool tool_found;
    };
    const std::vector<Case> cases = {
        {"none", std::nullopt, std::nullopt, false},
        {"on the command's PATH", tools.string() + ":" + path, std::nullopt, true},
        {"on a relative entry of the command's PATH", "bin:" + path, std::nullopt, true},
        {"on the server's PATH", std::nullopt, tools.string() + ":" + path, true},
        {"on the server's PATH, which the command's replaces", path, tools.string() + ":" + path, false},
        {"only a security file that is not a program", plain.string() + ":" + path, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        irvo::test::ScopedEnv env;
        if (c.server_path) env.set("PATH", *c.server_path);
        ProcessSpec spec = user_shell_command("sleep 100000 >/dev/null 2>&1 & echo $!", work, 60s, 4096);
        if (c.command_path) spec.env_overrides.emplace_back("PATH", *c.command_path);
        const KeychainWatchedRun run = run_watched_for_keychain(spec);
        ASSERT_TRUE(run.result.ok()) << run.result.error;
        EXPECT_EQ(run.result.leftovers_ended, c.tool_found);
        const pid_t job = static_cast<pid_t>(std::stol(run.result.stdout_text));
        if (c.tool_found) {
            EXPECT_TRUE(irvo::test::process_gone(job)) << job;
        } else {
            EXPECT_TRUE(irvo::test::still_running(job)) << job;
            ::kill(job, SIGKILL);
        }
    }
}

}  // namespace
}  // namespace irvo::messaging::test
