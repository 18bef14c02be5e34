#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/process/process.h"
#include "tests/support/process_gone.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace {

using irvo::test::process_gone;
using irvo::test::still_running;

using namespace std::chrono_literals;
using irvo::ProcessOutcome;
using irvo::ProcessResult;
using irvo::ProcessSpec;
using irvo::run_process;
using irvo::secret_variable_names;

namespace fs = std::filesystem;

ProcessSpec shell(const std::string& command, std::chrono::milliseconds timeout = 10s) {
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", command};
    spec.timeout = timeout;
    return spec;
}

TEST(RunProcess, ExitCodesAndSignals) {
    auto ok = run_process(shell("printf out; printf err >&2"));
    EXPECT_EQ(ok.outcome, ProcessOutcome::Exited);
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(ok.stdout_text, "out");
    EXPECT_EQ(ok.stderr_text, "err");

    auto failed = run_process(shell("exit 3"));
    EXPECT_EQ(failed.outcome, ProcessOutcome::Exited);
    EXPECT_EQ(failed.exit_code, 3);
    EXPECT_FALSE(failed.ok());

    auto killed = run_process(shell("kill -TERM $$"));
    EXPECT_EQ(killed.outcome, ProcessOutcome::Signaled);
    EXPECT_EQ(killed.signal, SIGTERM);
}

TEST(RunProcess, NotFoundIsToldApartFromNotExecutable) {
    irvo::test::TempFolder dir;
    const fs::path plain_file = dir.path() / "data.txt";
    std::ofstream(plain_file) << "#!/bin/sh\necho hi\n";

    struct Case {
        std::string program;
        ProcessOutcome expected;
    };
    const Case cases[] = {
        {"irvo-no-such-program-xyz", ProcessOutcome::NotFound},
        {"/nonexistent/folder/prog", ProcessOutcome::NotFound},
        {plain_file.string(), ProcessOutcome::NotExecutable},  // no execute permission
        {dir.path().string(), ProcessOutcome::NotExecutable},  // a folder
    };
    for (const auto& c : cases) {
        ProcessSpec spec;
        spec.argv = {c.program};
        spec.timeout = 5s;
        auto result = run_process(spec);
        EXPECT_EQ(result.outcome, c.expected) << c.program << ": " << result.error;
        EXPECT_FALSE(result.error.empty()) << c.program;
    }

    ProcessSpec spec;
    spec.argv = {"true"};
    spec.timeout = 5s;
    spec.working_dir = dir.path() / "missing";
    auto result = run_process(spec);
    EXPECT_EQ(result.outcome, ProcessOutcome::StartFailed);
    EXPECT_NE(result.error.find(std::strerror(ENOENT)), std::string::npos) << result.error;
}

TEST(RunProcess, MemoryLimitHoldsForTheChildOnly) {
    ProcessSpec limited = shell("ulimit -v");
    limited.memory_limit_bytes = 512ULL * 1024 * 1024;
    const irvo::ProcessResult result = run_process(limited);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.stdout_text, "524288\n");  // KiB

    const irvo::ProcessResult free = run_process(shell("ulimit -v"));
    EXPECT_NE(free.stdout_text, result.stdout_text);  // the limit was the child's alone
}

TEST(RunProcess, TimeOutKillsTheWholeGroup) {
    // The background sleep is a grandchild of the runner; its pid comes out before the wait.
    // Left alone the script runs 100 s and exits; TimedOut proves the limit ended it. The limit
    // leaves a loaded machine time to start the shell and print the pid.
    auto result = run_process(shell("sleep 100 & echo $!; sleep 100", 3s));
    EXPECT_EQ(result.outcome, ProcessOutcome::TimedOut);
    ASSERT_FALSE(result.stdout_text.empty());
    pid_t grandchild = std::stoi(result.stdout_text);
    EXPECT_TRUE(process_gone(grandchild)) << grandchild;
}

TEST(RunProcess, TimeOutEscalatesToSigkill) {
    // The grandchild ignores SIGTERM, so only the SIGKILL after the grace period ends it.
    auto result = run_process(shell("trap '' TERM; sleep 100 & echo $!; wait", 3s));
    EXPECT_EQ(result.outcome, ProcessOutcome::TimedOut);
    ASSERT_FALSE(result.stdout_text.empty());
    EXPECT_TRUE(process_gone(std::stoi(result.stdout_text)));
}

TEST(RunProcess, LargeOutputOnBothPipesAndLargeInput) {
    auto both =
        run_process(shell("i=0; while [ $i -lt 40 ]; do head -c 50000 /dev/zero; head -c 50000 /dev/zero >&2; "
                          "i=$((i+1)); done",
                          30s));
    ASSERT_EQ(both.outcome, ProcessOutcome::Exited);
    EXPECT_EQ(both.stdout_text.size(), 2000000u);
    EXPECT_EQ(both.stderr_text.size(), 2000000u);

    // Input larger than a pipe buffer, echoed while it is still being written.
    std::string input(3 * 1024 * 1024, 'x');
    input[12345] = '\0';
    ProcessSpec cat;
    cat.argv = {"cat"};
    cat.stdin_text = input;
    cat.timeout = 30s;
    auto echoed = run_process(cat);
    ASSERT_EQ(echoed.outcome, ProcessOutcome::Exited);
    EXPECT_EQ(echoed.stdout_text, input);
}

TEST(RunProcess, InputTheChildNeverReadsAndNoInput) {
    ProcessSpec ignores = shell("exit 0");
    ignores.stdin_text = std::string(4 * 1024 * 1024, 'y');  // the pipe breaks: no SIGPIPE here
    EXPECT_EQ(run_process(ignores).exit_code, 0);

    ProcessSpec reads_null;  // without stdin_text the child reads an empty input, not ours
    reads_null.argv = {"cat"};
    reads_null.timeout = 5s;
    auto result = run_process(reads_null);
    EXPECT_EQ(result.outcome, ProcessOutcome::Exited);
    EXPECT_EQ(result.stdout_text, "");
}

TEST(RunProcess, OutputCapKeepsTheChildRunning) {
    ProcessSpec spec = shell("head -c 200000 /dev/zero; echo done >&2");
    spec.output_cap = 1000;
    auto result = run_process(spec);
    EXPECT_EQ(result.outcome, ProcessOutcome::Exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.stdout_text.size(), 1000u);
    EXPECT_TRUE(result.stdout_truncated);
    EXPECT_EQ(result.stderr_text, "done\n");
    EXPECT_FALSE(result.stderr_truncated);
}

TEST(RunProcess, OutputCapCanKeepTheTail) {
    // A long error output whose reason comes last, also when the run times out.
    for (const bool times_out : {false, true}) {
        ProcessSpec spec = shell(std::string("head -c 300000 /dev/zero | tr '\\0' x >&2; echo ' the reason' >&2") +
                                 (times_out ? "; sleep 30" : ""));
        spec.output_cap = 100;
        spec.keep_output_tail = true;
        if (times_out) spec.timeout = 2s;
        const auto result = run_process(spec);
        EXPECT_EQ(result.outcome, times_out ? ProcessOutcome::TimedOut : ProcessOutcome::Exited);
        EXPECT_EQ(result.stderr_text.size(), 100u);
        EXPECT_TRUE(result.stderr_text.ends_with("xxx the reason\n")) << result.stderr_text;
        EXPECT_TRUE(result.stderr_truncated);
    }
}

TEST(RunProcess, OutputConsumerStopsTheWholeGroup) {
    // Endless output, with a grandchild behind it: the consumer wants 100 kB, then the run ends.
    ProcessSpec spec = shell("sleep 100 & echo $!; exec cat /dev/zero", 30s);
    std::string seen;
    spec.on_stdout = [&seen](std::string_view bytes) {
        seen.append(bytes);
        return seen.size() < 100000;
    };
    auto result = run_process(spec);
    EXPECT_EQ(result.outcome, ProcessOutcome::Stopped);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_GE(seen.size(), 100000u);
    ASSERT_NE(seen.find('\n'), std::string::npos);
    EXPECT_TRUE(process_gone(std::stoi(seen.substr(0, seen.find('\n')))));

    // A consumer that never stops sees everything; one that throws ends the run too.
    ProcessSpec all = shell("head -c 300000 /dev/zero; echo done >&2");
    std::size_t count = 0;
    all.on_stdout = [&count](std::string_view bytes) {
        count += bytes.size();
        return true;
    };
    result = run_process(all);
    EXPECT_EQ(result.outcome, ProcessOutcome::Exited);
    EXPECT_EQ(count, 300000u);
    EXPECT_EQ(result.stderr_text, "done\n");

    ProcessSpec throws = shell("sleep 100 & echo $!; sleep 100");
    std::string pid;
    throws.on_stdout = [&pid](std::string_view bytes) -> bool {
        pid = std::string(bytes);
        throw std::runtime_error("consumer failed");
    };
    EXPECT_THROW(run_process(throws), std::runtime_error);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(process_gone(std::stoi(pid)));
}

TEST(RunProcess, WorkingFolderAndEnvironment) {
    irvo::test::TempFolder dir;
    ProcessSpec pwd = shell("pwd -P");
    pwd.working_dir = dir.path();
    EXPECT_EQ(run_process(pwd).stdout_text, dir.path().string() + "\n");

    irvo::test::ScopedEnv kept;
    kept.set("IRVO_PROCESS_TEST_KEPT", "kept");
    ProcessSpec env = shell("printf '%s|%s|%s' \"$IRVO_PROCESS_TEST_KEPT\" \"$IRVO_PROCESS_TEST_NEW\" \"$HOME\"");
    env.env_overrides = {{"IRVO_PROCESS_TEST_NEW", "a b=c"}, {"HOME", "/override"}};
    EXPECT_EQ(run_process(env).stdout_text, "kept|a b=c|/override");

    // A program name is looked up on the child's PATH.
    const fs::path tool = dir.path() / "irvo-test-tool";
    std::ofstream(tool) << "#!/bin/sh\necho from-tool\n";
    fs::permissions(tool, fs::perms::owner_all);
    ProcessSpec lookup;
    lookup.argv = {"irvo-test-tool"};
    lookup.timeout = 5s;
    lookup.env_overrides = {{"PATH", "/nonexistent:" + dir.path().string()}};
    auto found = run_process(lookup);
    EXPECT_EQ(found.outcome, ProcessOutcome::Exited) << found.error;
    EXPECT_EQ(found.stdout_text, "from-tool\n");
}

TEST(RunProcess, OutputHandedOverAsItArrivesCanStopTheGroup) {
    // A background job keeps the pipe open: only the stop ends the run, long before the time-out
    // (a stop that did not work would end as TimedOut after 60 s).
    ProcessSpec spec = shell("sleep 30 & while true; do echo line; sleep 0.01; done");
    spec.timeout = 60s;
    std::string seen;
    spec.on_stdout = [&](std::string_view piece) {
        seen += piece;
        return seen.size() < 20;
    };
    const ProcessResult result = run_process(spec);
    EXPECT_EQ(result.outcome, ProcessOutcome::Stopped);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_GE(seen.size(), 20u);

    ProcessSpec all = shell("printf 'a\nb'; echo err >&2");
    std::string got;
    all.on_stdout = [&](std::string_view piece) {
        got += piece;
        return true;
    };
    const ProcessResult done = run_process(all);
    EXPECT_EQ(done.outcome, ProcessOutcome::Exited);
    EXPECT_EQ(got, "a\nb");
    EXPECT_EQ(done.stderr_text, "err\n");
}

TEST(RunProcess, RemovedVariablesAndSecretNames) {
    irvo::test::ScopedEnv env;
    env.set("IRVO_DB_PASSWORD", "pw");
    env.set("IRVO_CLOUD_TOKEN", "t");
    env.set("IRVO_PROCESS_TEST_KEPT", "kept");
    std::vector<std::string> names = secret_variable_names();
    std::sort(names.begin(), names.end());
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "IRVO_DB_PASSWORD"));
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "IRVO_CLOUD_TOKEN"));
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "IRVO_PROCESS_TEST_KEPT"));

    ProcessSpec spec = shell("printf '%s|%s' \"${IRVO_DB_PASSWORD-unset}\" \"$IRVO_PROCESS_TEST_KEPT\"");
    spec.env_removed = names;
    EXPECT_EQ(run_process(spec).stdout_text, "unset|kept");
}

TEST(RunProcess, ChildInheritsNoOtherDescriptors) {
    int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 3);
    auto result = run_process(shell("if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then echo leaked; fi"));
    ::close(fd);
    EXPECT_EQ(result.stdout_text, "");
}

// The mark pipe: a program the child starts tells the run that it ran, and nothing it does later
// takes that back; the run's pipes are named to the caller before anything runs, and only the mark
// pipe's descriptor is added to what the child inherits.
TEST(RunProcess, MarkPipeAndPipeIdentities) {
    for (const auto& [command, marked] : std::vector<std::pair<std::string, bool>>{
             {"printf x >&7; exec 7>&-", true},
             {"(printf x >&7) & wait; echo done", true},
             {"exec 7>&-; echo done", false},
             {"echo done", false},
             // A mark left open in the background does not hold the run.
             {"(sleep 3 >/dev/null 2>&1 &) ; printf x >&7", true}}) {
        SCOPED_TRACE(command);
        ProcessSpec spec = shell(command);
        spec.mark_fd = 7;
        irvo::RunPipeIdentities seen;
        spec.before_start = [&](const irvo::RunPipeIdentities& pipes) { seen = pipes; };
        const ProcessResult result = run_process(spec);
        EXPECT_EQ(result.marked, marked);
        EXPECT_TRUE(result.ok()) << result.stderr_text;
        EXPECT_FALSE(seen.mark_pipe.empty());
    }
    // The identities are those the child sees on its descriptors.
    ProcessSpec spec = shell(
        "stat -L -c '%d:%i' - <&1; stat -L -c '%d:%i' - <&2 >&1; stat -L -c '%d:%i' - <&7; "
        "for n in 3 4 5 6 8 9 10 11 12 13 14 15; do [ -e /proc/$$/fd/$n ] && echo leaked $n; done; true");
    spec.mark_fd = 7;
    irvo::RunPipeIdentities seen;
    spec.before_start = [&](const irvo::RunPipeIdentities& pipes) { seen = pipes; };
    const ProcessResult result = run_process(spec);
    EXPECT_EQ(result.stdout_text, seen.stdout_pipe + "\n" + seen.stderr_pipe + "\n" + seen.mark_pipe + "\n");
    EXPECT_FALSE(result.marked);

    // What the caller throws before the start runs nothing; a mark outside 3 to 9 is refused.
    const irvo::test::TempFolder folder;
    ProcessSpec refused = shell("touch " + (folder.path() / "ran").string());
    refused.before_start = [](const irvo::RunPipeIdentities&) { throw std::runtime_error("no"); };
    EXPECT_THROW(run_process(refused), std::runtime_error);
    EXPECT_FALSE(fs::exists(folder.path() / "ran"));
    for (const int fd : {2, 10}) {
        ProcessSpec bad = shell("true");
        bad.mark_fd = fd;
        EXPECT_THROW(run_process(bad), std::invalid_argument) << fd;
    }
}

// The pids a command printed, one a line.
std::vector<pid_t> printed_pids(const std::string& text) {
    std::vector<pid_t> pids;
    std::istringstream lines(text);
    for (long pid = 0; lines >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// With end_leftovers, whatever the child left running is gone once the run answers: jobs in the
// background, immune to hang-ups, in a session of their own, orphaned by a double fork, or holding
// the output open. The child's own end is what the run reports, with whether anything was left to
// end, and what the command sends its group does not end the watch over the rest.
TEST(RunProcess, LeftoversEndWithTheChild) {
    const irvo::test::TempFolder folder;
    const std::string orphan = (folder.path() / "orphan").string();
    const std::string left =
        "sleep 100 >/dev/null 2>&1 & echo $!; nohup sleep 100 >/dev/null 2>&1 & echo $!; "
        "setsid sleep 100 >/dev/null 2>&1 & echo $!; rm -f " + orphan + "; (setsid sh -c 'echo $$ > " + orphan +
        "; exec sleep 100 >/dev/null 2>&1' &); while [ ! -s " + orphan + " ]; do sleep 0.05; done; cat " + orphan +
        "; ";
    struct Case {
        std::string command;
        ProcessOutcome outcome;
        int code;  // exit code or signal
        std::size_t pids;
    };
    const std::vector<Case> cases = {
        {left + "exit 7", ProcessOutcome::Exited, 7, 4},
        {left + "kill -TERM $$", ProcessOutcome::Signaled, SIGTERM, 4},
        {left + "trap '' TERM; kill 0; exit 0", ProcessOutcome::Exited, 0, 4},
        {"sleep 100 & echo $!", ProcessOutcome::Exited, 0, 1},
        // Nothing left: a job the shell waited for.
        {"sleep 0 & wait; exit 3", ProcessOutcome::Exited, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ProcessSpec spec = shell(c.command, 60s);
        spec.end_leftovers = true;
        const ProcessResult result = run_process(spec);
        // Ended as the child did, not at the time-out: nothing waited for the sleeps.
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(c.outcome == ProcessOutcome::Exited ? result.exit_code : result.signal, c.code);
        EXPECT_EQ(result.leftovers_ended, c.pids > 0);
        const std::vector<pid_t> pids = printed_pids(result.stdout_text);
        EXPECT_EQ(pids.size(), c.pids) << result.stdout_text;
        for (const pid_t pid : pids) {
            // Killed only when still running: a pid that has ended may already be another's.
            if (still_running(pid)) {
                ADD_FAILURE() << pid << " still runs";
                ::kill(pid, SIGKILL);
            }
        }
    }

    // At the time-out, with a shell that ignores SIGTERM, a job in its own session ends too.
    ProcessSpec stubborn =
        shell("setsid sleep 100 >/dev/null 2>&1 & echo $!; trap '' TERM; while :; do sleep 0.1; done", 2s);
    stubborn.end_leftovers = true;
    const ProcessResult timed_out = run_process(stubborn);
    EXPECT_EQ(timed_out.outcome, ProcessOutcome::TimedOut);
    for (const pid_t pid : printed_pids(timed_out.stdout_text)) {
        if (still_running(pid)) {
            ADD_FAILURE() << pid << " still runs";
            ::kill(pid, SIGKILL);
        }
    }

    // A program that cannot start is told as without it.
    ProcessSpec missing;
    missing.argv = {"/nonexistent/program"};
    missing.timeout = 10s;
    missing.end_leftovers = true;
    EXPECT_EQ(run_process(missing).outcome, ProcessOutcome::NotFound);
}

TEST(RunProcess, RejectsBadSpecs) {
    ProcessSpec empty;
    empty.timeout = 1s;
    EXPECT_THROW(run_process(empty), std::invalid_argument);
    ProcessSpec no_timeout;
    no_timeout.argv = {"true"};
    EXPECT_THROW(run_process(no_timeout), std::invalid_argument);
}

TEST(Which, FindsProgramsOnPath) {
    const std::string sh = irvo::which("sh");
    ASSERT_FALSE(sh.empty());
    EXPECT_EQ(sh.front(), '/');
    EXPECT_EQ(irvo::which("irvo-no-such-program-xyz"), "");
    EXPECT_EQ(irvo::which("/bin/sh"), "/bin/sh");
    EXPECT_EQ(irvo::which(""), "");
    if (!irvo::which("fdfind").empty()) {
        EXPECT_FALSE(irvo::which("fd").empty()) << "Debian's name for fd";
    }
}

}  // namespace
