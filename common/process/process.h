#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace irvo {

// The identities of a run's pipes, "<device>:<inode>" as stat(2) gives them (decimal numbers): a
// program the child starts compares its own descriptors with them to tell whether what it writes
// comes straight back to the run.
struct RunPipeIdentities {
    std::string stdout_pipe;
    std::string stderr_pipe;
    std::string mark_pipe;  // "" without ProcessSpec::mark_fd
};

// One run of an outside program. There is no shell: argv[0] is looked up on PATH (the PATH of
// the child's environment) unless it holds a "/". A caller that must run a shell command passes
// {"/bin/sh", "-c", command} itself.
struct ProcessSpec {
    std::vector<std::string> argv;
    // Working folder of the child; the caller's own when absent.
    std::optional<std::filesystem::path> working_dir;
    // Variables added to or replacing those of the current environment.
    std::vector<std::pair<std::string, std::string>> env_overrides;
    // Text written to the child's standard input, which is then closed. Without it the child
    // reads from /dev/null.
    std::optional<std::string> stdin_text;
    // Wall-clock limit of the whole run. When it passes, the child's process group receives
    // SIGTERM and, after a short grace, SIGKILL.
    std::chrono::milliseconds timeout{0};
    // Most bytes kept of each output stream; the rest is read and dropped so the child never
    // blocks on a full pipe. No limit when absent.
    std::optional<std::size_t> output_cap;
    // Names of variables left out of the child's environment (applied before env_overrides).
    std::vector<std::string> env_removed;
    // When set, standard output is handed over as it arrives, in pieces of any size, instead of
    // being kept in stdout_text. Answering false stops the run: the whole process group is
    // killed and the outcome is Stopped. A failure it throws stops the run the same way and
    // then passes to the caller.
    std::function<bool(std::string_view)> on_stdout;
    // Most bytes of address space the child may map (RLIMIT_AS, set before the program starts):
    // an allocation beyond it fails in the child, which then ends on its own. No limit when absent.
    std::optional<std::size_t> memory_limit_bytes;
    // With output_cap: keep the last bytes of each stream instead of the first (for programs
    // that report their failure at the end of a long output).
    bool keep_output_tail = false;
    // When set (3 to 9), the child gets one more descriptor at this number: the write end of a
    // pipe of the run's own, the mark pipe, through which a program the child starts tells the run
    // that it ran (ProcessResult::marked): once written, the child cannot take it back. The run
    // does not wait for it to close.
    std::optional<int> mark_fd;
    // When set, every process the child starts ends with the child, also one that left its process
    // group or session (setsid, a double fork): the child runs under a reaper of the run's own, which
    // takes in whatever it leaves behind (Linux's child subreaper), and once the child has ended,
    // kills everything it took in (the group's other processes among them, as their parents end),
    // reaps them and only then ends, as the child ended; the run ends after that, and tells whether
    // anything was left to end (ProcessResult::leftovers_ended). A time-out still sends SIGTERM first
    // and kills after a grace. A run stopped by on_stdout, or a reaper the command itself kills or
    // stops, ends the group only. Without it there is no reaper: what the child leaves running goes
    // on, and the run waits only for the child and for its output streams to close.
    bool end_leftovers = false;
    // When set, called once the run's pipes exist and before the child starts, with their
    // identities, for a caller that writes them where the child cannot change them (never in its
    // environment). What it throws passes to the caller, and nothing runs.
    std::function<void(const RunPipeIdentities&)> before_start;
};

enum class ProcessOutcome {
    Exited,         // the child ended by itself; see exit_code
    Signaled,       // the child was ended by a signal it did not get from the runner
    TimedOut,       // the time-out passed; the whole process group was killed
    NotFound,       // the program does not exist (ENOENT, ENOTDIR)
    NotExecutable,  // the program exists but cannot be executed (EACCES, ENOEXEC, ...)
    StartFailed,    // anything else before the program ran, e.g. the working folder is missing
    Stopped,        // on_stdout asked to stop; the whole process group was killed
};

struct ProcessResult {
    ProcessOutcome outcome = ProcessOutcome::StartFailed;
    int exit_code = -1;       // Exited only
    int signal = 0;           // Signaled only
    std::string error;        // NotFound, NotExecutable, StartFailed, TimedOut: a readable reason
    std::string stdout_text;  // bytes as read, possibly not UTF-8
    std::string stderr_text;
    bool stdout_truncated = false;  // output_cap dropped bytes
    bool stderr_truncated = false;
    bool marked = false;  // something was written to the mark pipe (ProcessSpec::mark_fd)
    // ProcessSpec::end_leftovers: once the child had ended, the reaper ended processes it had left
    // running (not told for a run that timed out or was stopped).
    bool leftovers_ended = false;

    bool ok() const { return outcome == ProcessOutcome::Exited && exit_code == 0; }
    // The code a shell reports for a program that ended: its exit code, or minus the signal that
    // ended it; nullopt when it did not end by itself (time-out, stop) or never ran.
    std::optional<int> returncode() const {
        if (outcome == ProcessOutcome::Exited) return exit_code;
        if (outcome == ProcessOutcome::Signaled) return -signal;
        return std::nullopt;
    }
};

// Runs the program to its end (or its time-out) and collects both output streams at once. The
// run ends when the child has exited and both streams are closed, so a background process that
// keeps them open makes the run time out. The child runs in its own process group with default
// signal handling and no inherited file descriptors besides 0, 1 and 2. It is always reaped,
// also when this call throws.
// Throws std::invalid_argument for an empty argv or a time-out that is not positive, and
// std::system_error when the system refuses pipes or a new process.
ProcessResult run_process(const ProcessSpec& spec);

// Full path of an executable regular file named `name` on PATH ("" when there is none). A name
// holding "/" is checked as it is. The search program fd, which Debian installs as "fdfind", is
// found under either name.
std::string which(std::string_view name);

// The places where a program is looked for, in order: the name itself when it holds a "/";
// otherwise each non-empty entry of `path` (a PATH value) joined with the name.
std::vector<std::string> program_candidates(const std::string& program, std::string_view path);

// The variables of the current environment that hold this system's secrets, which programs
// run for the user must not see: IRVO_DB_PASSWORD, PGPASSWORD, and every IRVO_ variable whose
// name holds KEY, TOKEN, SECRET or PASSWORD.
std::vector<std::string> secret_variable_names();

// A command line run for the user through the system shell ("/bin/sh -c"): in `working_dir`,
// with the time-out, each output stream capped at `output_cap` bytes while it runs, and an
// environment without this system's secrets.
ProcessSpec user_shell_command(const std::string& command, const std::filesystem::path& working_dir,
                               std::chrono::milliseconds timeout, std::size_t output_cap);

// The most bytes kept of a child's output that only a failure's message shows: its standard error,
// or the output of a program run for the files it writes.
inline constexpr std::size_t kChildMessageBytes = 64 * 1024;

// The PATH searched when the environment has none.
inline constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

// Name of an outcome for log lines and messages, e.g. "timed out".
std::string_view to_string(ProcessOutcome outcome);

}  // namespace irvo
