/*
 * Checks from outside how the cloud key gets stored. The tests run the set_cloud_key program or
 * its shell script as a separate process, give it a key on standard input or through a
 * pseudo-terminal, and then read the result back in the test process through the storage calls.
 * The two sides share only the environment and the database, so variables are set before the
 * process starts. The refusal tests store a known key first and read it again afterwards, which
 * shows that a refused run changed nothing.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "common/process/process.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace irvo::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kTool = fs::path(IRVO_BINARY_DIR) / "set_cloud_key";
const fs::path kScript = fs::path(IRVO_SOURCE_DIR) / "scripts" / "set-cloud-key.sh";

class SetCloudKey : public ::testing::Test {
protected:
    void SetUp() override {
        // A pack chosen in the caller's shell would win over the saved choice, so it is cleared.
        // HOME points to the temporary folder because the saved choice is looked up below it, in
        // .config/Irvo/pack_config.json.
        env_.unset("IRVO_LOCAL_PACK");
        env_.set("HOME", home_.path().string());
    }

    // Runs `argv` with `input` on standard input; the program is the tool unless told otherwise.
    static ProcessResult run(const std::string& input, std::vector<std::string> argv = {kTool.string()},
                             std::chrono::milliseconds timeout = 120s) {
        ProcessSpec spec;
        spec.argv = std::move(argv);
        spec.stdin_text = input;
        spec.timeout = timeout;
        return run_process(spec);
    }

    // The local user's stored key, read as the cloud calls read it ("<none>" without a user).
    static std::string stored_key() {
        // This call creates the user when there is none, so reading the key can itself add a row
        // to users.
        const std::optional<UserId> user_id = get_or_create_local_user();
        if (!user_id) {
            return "<none>";
        }
        const std::optional<LocalSettings> row = get_local_settings(*user_id);
        // A missing settings row and a null key both give "<null>"; either way a comparison with a
        // real key fails with readable text.
        return row && row->local_api_key ? *row->local_api_key : "<null>";
    }

    static std::string settings_pack() {
        // Takes the first row unchecked, so a settings row must exist before the call.
        return test::run("SELECT active_pack_id FROM local_settings")[0][0].as<std::string>();
    }

    static long users() { return test::run("SELECT count(*) FROM users")[0][0].as<long>(); }

    // Members are destroyed in reverse order: the database goes first, then the home folder, and
    // the environment last, so the variables outlast both.
    irvo::test::ScopedEnv env_;
    irvo::test::TempFolder home_;
    test::TestDatabase database_;
};

std::string outputs(const ProcessResult& result) {
    return result.stdout_text + result.stderr_text;
}

TEST_F(SetCloudKey, TheCommandStoresTheKeyForTheLocalUserOfTheRunningPackAndReplacesItLater) {
    // A fresh database: the command brings the schema, the user and its settings row itself.
    irvo::test::write_file(home_.path() / ".config" / "Irvo" / "pack_config.json", R"({"active_pack_id": "code"})");
    // The server's port is no concern of the key command: a value that is no port stops only the
    // run command.
    env_.set("IRVO_PORT", "abc");
    // The surrounding spaces and the "\r\n" must be dropped, while "/+=" inside the key must
    // survive.
    const ProcessResult first = run("  sk-first-Key/+=  \r\n", {"bash", kScript.string()}, 600s);
    ASSERT_TRUE(first.ok()) << outputs(first);
    EXPECT_NE(first.stdout_text.find("Cloud key stored for the local user of the code pack's database."),
              std::string::npos)
        << outputs(first);
    EXPECT_EQ(outputs(first).find("sk-first"), std::string::npos) << "the key must never be printed";

    test::use_pack("code");
    EXPECT_EQ(stored_key(), "sk-first-Key/+=");
    EXPECT_EQ(settings_pack(), "code");
    EXPECT_EQ(users(), 1);
    // The code pack's own tables came with the schema.
    EXPECT_FALSE(test::run("SELECT to_regclass('workspaces')")[0][0].is_null());

    // A second key replaces the first; IRVO_LOCAL_PACK wins over the saved choice.
    env_.set("IRVO_LOCAL_PACK", "legal");
    // No line ending this time, and the program runs without the script. This process still uses
    // the code pack, yet it must read the new key, the pack "legal" and a single user: the run
    // updated the existing rows.
    const ProcessResult second = run("sk-second");
    ASSERT_TRUE(second.ok()) << outputs(second);
    EXPECT_NE(second.stdout_text.find("the legal pack's database"), std::string::npos) << outputs(second);
    EXPECT_EQ(stored_key(), "sk-second");
    EXPECT_EQ(settings_pack(), "legal");
    EXPECT_EQ(users(), 1);
}

TEST_F(SetCloudKey, InputThatCannotBeAKeyIsRefusedAndTheStoredKeyStays) {
    test::use_pack("general");
    const ProcessResult kept = run("sk-kept\n");
    ASSERT_TRUE(kept.ok()) << outputs(kept);

    struct Case {
        std::string input;
        std::string message;
    };
    // The NUL case passes its length, 6 + 1 + 4 + 1 = 12, because a plain literal would end at the
    // NUL and leave "sk-nul". The last case is 303 bytes, far below the 71680 of the one before,
    // and gets another message, of which only the start is compared.
    const std::vector<Case> cases = {
        {"", "No key given: nothing was stored."},
        {" \t\r\n\n", "No key given: nothing was stored."},
        {std::string("sk-nul\0tail\n", 12), "The key holds a NUL character: nothing was stored."},
        {"sk-line-one\nsk-line-two\n", "The key must be one line without control characters: nothing was stored."},
        {"sk-bell\x07x", "The key must be one line without control characters: nothing was stored."},
        {"sk-latin1-\xe9t\xe9", "The key is not UTF-8 text: nothing was stored."},
        {std::string(70 * 1024, 'k'), "The input is too long to be a key: nothing was stored."},
        {"sk-" + std::string(300, 'w'), "Cannot store the key: "},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters so that the 71680-byte input does not flood a failure report.
        SCOPED_TRACE(c.input.substr(0, 40));
        const ProcessResult result = run(c.input);
        EXPECT_EQ(result.outcome, ProcessOutcome::Exited);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.stderr_text.find(c.message), std::string::npos) << result.stderr_text;
        // Skips "sk-" and looks for the next six characters, "line-o" for the two-line input. An
        // empty input would make substr throw, and one of exactly three characters would give an
        // empty string, which find reports as present.
        if (c.input.size() > 3) {
            EXPECT_EQ(outputs(result).find(c.input.substr(3, 6)), std::string::npos) << "the input must not be shown";
        }
        EXPECT_EQ(stored_key(), "sk-kept");
    }

    // The key is never taken from the command line, by the command or by the program.
    for (const std::vector<std::string>& argv : {std::vector<std::string>{"bash", kScript.string(), "sk-argument"},
                                                 std::vector<std::string>{kTool.string(), "sk-argument"}}) {
        // Standard input holds a usable key, so only the extra argument can cause the refusal.
        // Exit code 2 sets this apart from the 1 of a refused key.
        const ProcessResult result = run("sk-stdin\n", argv);
        EXPECT_EQ(result.exit_code, 2) << outputs(result);
        EXPECT_NE(result.stderr_text.find("standard input"), std::string::npos) << result.stderr_text;
        EXPECT_EQ(stored_key(), "sk-kept");
    }
}

TEST_F(SetCloudKey, AnUnknownPackIsRefusedWithTheValidIdsAndNothingIsStored) {
    test::use_pack("general");
    const ProcessResult kept = run("sk-kept\n");
    ASSERT_TRUE(kept.ok()) << outputs(kept);

    env_.set("IRVO_LOCAL_PACK", "Sales");
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"bash", kScript.string()}, std::vector<std::string>{kTool.string()}}) {
        const ProcessResult result = run("sk-elsewhere\n", argv, 600s);
        EXPECT_EQ(result.exit_code, 1) << outputs(result);
        // The message shows the id in lower case, although the variable holds "Sales".
        EXPECT_NE(result.stderr_text.find("There is no pack 'sales'"), std::string::npos) << result.stderr_text;
        EXPECT_NE(result.stderr_text.find("nothing was stored. Valid pack ids: general, code, legal, realtor, "
                                          "medical, commercial_realtor, fitness."),
                  std::string::npos)
            << result.stderr_text;
        EXPECT_EQ(outputs(result).find("sk-elsewhere"), std::string::npos);
    }
    // IRVO_LOCAL_PACK was last set to an id that is refused, so a known pack is selected again
    // before the key is read.
    test::use_pack("general");
    EXPECT_EQ(stored_key(), "sk-kept");
}

// Output of a terminal's master side, read until `done` holds or the terminal closes.
template <typename Done>
std::string read_terminal(int master, std::string& seen, Done&& done) {
    // One limit for the whole call, not for each read. Running out of time is not reported, so
    // callers must check the text themselves.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    char buffer[512];
    // The test covers all text gathered so far, including that of earlier calls with the same
    // string, so a prompt that arrives in pieces is still found.
    while (!done(seen) && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{master, POLLIN, 0};
        // The 200 ms wait lets the loop look at the deadline again while the program is silent.
        if (::poll(&ready, 1, 200) <= 0) {
            continue;
        }
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) {
            break;  // EIO: the program has closed the terminal
        }
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return seen;
}

TEST_F(SetCloudKey, OnATerminalTheKeyIsAskedForWithoutEchoAndEchoComesBack) {
    test::use_pack("general");
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0) << "forkpty failed";
    // The child only replaces itself or leaves through _exit, which runs no destructors; it must
    // not clean up the fixture it shares with the parent.
    if (child == 0) {
        ::execl(kTool.c_str(), kTool.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }

    std::string seen;
    // Typing before the prompt could reach the terminal while echo is still on, and the key would
    // then appear in the output.
    read_terminal(master, seen,
                  [](const std::string& text) { return text.find("Irvo cloud key: ") != std::string::npos; });
    ASSERT_NE(seen.find("Irvo cloud key: "), std::string::npos) << seen;
    const std::string typed = "sk-typed-secret\n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // A refusal also says "stored", as in "nothing was stored", so this only ends the wait; the
    // exit status and the stored key decide success.
    read_terminal(master, seen, [](const std::string& text) { return text.find("stored") != std::string::npos; });

    // The mode is read while the master side is still open, but asserted only after the child is
    // reaped and the descriptor closed.
    termios after{};
    const bool mode_read = ::tcgetattr(master, &after) == 0;
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);

    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_EQ(seen.find("sk-typed"), std::string::npos) << "the typed key was echoed: " << seen;
    ASSERT_TRUE(mode_read);
    EXPECT_TRUE(after.c_lflag & ECHO) << "echo must be on again";
    EXPECT_EQ(stored_key(), "sk-typed-secret");
}

}  // namespace
}  // namespace irvo::storage
