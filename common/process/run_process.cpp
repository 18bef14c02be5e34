#include "common/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "common/files/files.h"
#include "common/process/leftover_reaper.h"

extern char** environ;

namespace irvo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTermGrace{1000};
// How long a timed-out run waits for the reaper of a child that ends its leftovers: the reaper ends
// them itself after half of kTermGrace, and a kill of the group before it is done would leave
// those that left the group running.
constexpr std::chrono::milliseconds kLeftoverSweepWait{10000};
// How often a child that should be ending is looked at: first after kFirstEndLook, then twice
// as long each time up to kLongestEndLook. And the longest one wait for its pipes may take.
constexpr std::chrono::milliseconds kFirstEndLook{1};
constexpr std::chrono::milliseconds kLongestEndLook{20};
constexpr long long kLongestPollMs = 60000;
constexpr std::size_t kReadBlock = 65536;

// Stages the child reports through the exec-status pipe before it gives up.
constexpr int kStageChdir = 1;
constexpr int kStageExec = 2;
constexpr int kStageLimit = 3;

[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// "<device>:<inode>" of an open pipe.
std::string pipe_identity(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw_errno("fstat");
    return std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(status.st_ino));
}

// Owns a started child: until it is reaped, destruction kills its whole group and reaps it.
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) : pid_(pid) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        if (reaped_) return;
        kill_group(SIGKILL);
        reap();
    }

    pid_t pid() const { return pid_; }

    void kill_group(int sig) const {
        ::kill(-pid_, sig);
        ::kill(pid_, sig);  // in case the child had no time to make its group yet
    }

    // True when the child has ended. The zombie is left in place so that its pid, which is
    // also the group id, cannot be reused before the group is signalled for the last time.
    bool has_ended() {
        if (reaped_) return true;
        siginfo_t info{};
        for (;;) {
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
                return info.si_pid == pid_;
            if (errno == EINTR) continue;
            // ECHILD: somebody else reaped it (SIGCHLD ignored); nothing is left to wait for.
            reaped_ = true;
            return true;
        }
    }

    // Waits until the child has ended or the deadline passes, without reaping it.
    bool wait_until(Clock::time_point deadline) {
        auto step = kFirstEndLook;
        while (!has_ended()) {
            auto now = Clock::now();
            if (now >= deadline) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            std::this_thread::sleep_for(std::max(kFirstEndLook, std::min(step, left)));
            step = std::min(step * 2, kLongestEndLook);
        }
        return true;
    }

    // Blocks until the child is gone; returns its wait status, or -1 when it was reaped elsewhere.
    int reap() {
        if (reaped_) return status_;
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, 0);
            if (r == pid_) {
                status_ = status;
                break;
            }
            if (r < 0 && errno == EINTR) continue;
            break;
        }
        reaped_ = true;
        return status_;
    }

private:
    pid_t pid_;
    bool reaped_ = false;
    int status_ = -1;
};

// Writes without letting SIGPIPE end the process when the child has closed its input.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    ssize_t written = ::write(fd, data, size);
    const int saved_errno = errno;
    if (written < 0 && saved_errno == EPIPE && !already_pending) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = saved_errno;
    return written;
}

std::vector<std::string> child_environment(const ProcessSpec& spec) {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view item(*entry);
        std::string_view key = item.substr(0, item.find('='));
        bool replaced = std::any_of(spec.env_overrides.begin(), spec.env_overrides.end(),
                                    [&](const auto& kv) { return kv.first == key; });
        bool removed = std::find(spec.env_removed.begin(), spec.env_removed.end(), key) != spec.env_removed.end();
        if (!replaced && !removed) env.emplace_back(item);
    }
    for (const auto& [key, value] : spec.env_overrides) {
        bool seen = false;  // a key given twice: the last value wins
        for (auto& existing : env) {
            if (existing.compare(0, key.size() + 1, key + "=") == 0) {
                existing = key + "=" + value;
                seen = true;
            }
        }
        if (!seen) env.push_back(key + "=" + value);
    }
    return env;
}

// The paths the child tries to execute, in order, resolved before fork so that the child only
// makes async-signal-safe calls.
std::vector<std::string> exec_candidates(const std::string& program, const std::vector<std::string>& env) {
    std::string path(kDefaultSearchPath);
    for (const auto& item : env) {
        if (item.rfind("PATH=", 0) == 0) path = item.substr(5);
    }
    return program_candidates(program, path);
}

std::vector<char*> c_array(std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& item : items) out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

void write_report(int fd, int stage, int err) {
    int report[2] = {stage, err};
    [[maybe_unused]] ssize_t n = ::write(fd, report, sizeof report);
}

// The lowest descriptor the child keeps its own report pipe and the mark pipe's source at, above
// every number a mark may be given.
constexpr int kChildLiftedFd = 10;

// Closes every descriptor from 3 up but the three in `kept` (-1 for none).
void close_all_but(int first, int second, int third) {
    int kept[3] = {first, second, third};
    for (int i = 1; i < 3; ++i) {
        for (int j = i; j > 0 && kept[j - 1] > kept[j]; --j) std::swap(kept[j - 1], kept[j]);
    }
    int from = 3;
    for (const int fd : kept) {
        if (fd < from) continue;
        if (fd > from) ::close_range(static_cast<unsigned>(from), static_cast<unsigned>(fd) - 1, 0);
        from = fd + 1;
    }
    ::close_range(static_cast<unsigned>(from), ~0U, 0);
}

// Runs in the forked child: only async-signal-safe calls from here on. `mark_src` is -1 without a
// mark pipe; `leftovers_fd` (the write end of the pipe through which the reaper tells that it ended
// leftovers) is -1 without ProcessSpec::end_leftovers.
[[noreturn]] void exec_child(int in_fd, int out_fd, int err_fd, int report_fd, int mark_src, int mark_fd,
                             int leftovers_fd, const char* dir, const rlimit* memory_limit,
                             const std::vector<char*>& candidates, char* const* argv, char* const* envp) {
    ::setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Lift every descriptor above the ones it becomes first so that no dup2 overwrites one still
    // needed.
    report_fd = ::fcntl(report_fd, F_DUPFD_CLOEXEC, kChildLiftedFd);
    if (mark_src >= 0) mark_src = ::fcntl(mark_src, F_DUPFD_CLOEXEC, kChildLiftedFd);
    const bool end_leftovers = leftovers_fd >= 0;
    if (end_leftovers) leftovers_fd = ::fcntl(leftovers_fd, F_DUPFD_CLOEXEC, kChildLiftedFd);
    int sources[3] = {in_fd, out_fd, err_fd};
    for (int& fd : sources) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    for (int target = 0; target < 3; ++target) {
        if (sources[target] < 0 || ::dup2(sources[target], target) < 0) {
            write_report(report_fd, kStageExec, errno);
            ::_exit(127);
        }
    }
    // dup2 leaves the new descriptor open across exec.
    if (mark_src >= 0 && ::dup2(mark_src, mark_fd) < 0) {
        write_report(report_fd, kStageExec, errno);
        ::_exit(127);
    }
    if (dir != nullptr && ::chdir(dir) != 0) {
        write_report(report_fd, kStageChdir, errno);
        ::_exit(127);
    }
    if (memory_limit != nullptr && ::setrlimit(RLIMIT_AS, memory_limit) != 0) {
        write_report(report_fd, kStageLimit, errno);
        ::_exit(127);
    }
    if (end_leftovers && leftovers_fd < 0) {
        write_report(report_fd, kStageExec, errno);
        ::_exit(127);
    }
    if (report_fd >= kChildLiftedFd) {  // close every other inherited descriptor
        close_all_but(mark_src >= 0 ? mark_fd : -1, report_fd, leftovers_fd);
    }
    // The reaper stays behind as the run's child; the program starts in the process forked from it.
    if (end_leftovers && fork_under_reaper(kTermGrace / 2, leftovers_fd) < 0) {
        write_report(report_fd, kStageExec, errno);
        ::_exit(127);
    }

    int first_error = 0;
    int last_error = ENOENT;
    for (char* candidate : candidates) {
        if (candidate == nullptr) break;
        ::execve(candidate, argv, envp);
        last_error = errno;
        if (last_error != ENOENT && last_error != ENOTDIR && first_error == 0) first_error = last_error;
    }
    write_report(report_fd, kStageExec, first_error != 0 ? first_error : last_error);
    ::_exit(127);
}

ProcessResult start_failure(int stage, int err, const std::string& program, const ProcessSpec& spec) {
    ProcessResult result;
    const std::string reason = std::strerror(err);
    if (stage == kStageChdir) {
        result.outcome = ProcessOutcome::StartFailed;
        result.error = "cannot enter working folder " + spec.working_dir->string() + ": " + reason;
    } else if (stage == kStageLimit) {
        result.outcome = ProcessOutcome::StartFailed;
        result.error = "cannot limit the memory of " + program + ": " + reason;
    } else if (err == ENOENT || err == ENOTDIR) {
        result.outcome = ProcessOutcome::NotFound;
        result.error = "program not found: " + program;
    } else if (err == EACCES || err == EPERM || err == ENOEXEC || err == EISDIR) {
        result.outcome = ProcessOutcome::NotExecutable;
        result.error = "program not executable: " + program + ": " + reason;
    } else {
        result.outcome = ProcessOutcome::StartFailed;
        result.error = "cannot start " + program + ": " + reason;
    }
    return result;
}

struct OutputSink {
    UniqueFd fd;
    std::string* text;
    bool* truncated;
    const std::function<bool(std::string_view)>* handler = nullptr;  // hands the bytes over instead
    bool stop = false;                                               // the handler asked to stop
};

// Reads what is available; returns false at end of stream.
bool drain(OutputSink& sink, std::optional<std::size_t> cap, bool keep_tail) {
    char buffer[kReadBlock];
    ssize_t n = ::read(sink.fd.get(), buffer, sizeof buffer);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    if (sink.handler != nullptr) {
        sink.stop = !(*sink.handler)(std::string_view(buffer, static_cast<std::size_t>(n)));
        return true;
    }
    std::size_t keep = static_cast<std::size_t>(n);
    if (cap && keep_tail) {
        sink.text->append(buffer, keep);
        // Trimmed in steps of at least the cap, so a long output costs linear time.
        if (sink.text->size() > 2 * *cap + kReadBlock) {
            sink.text->erase(0, sink.text->size() - *cap);
            *sink.truncated = true;
        }
        return true;
    }
    if (cap) {
        std::size_t room = *cap > sink.text->size() ? *cap - sink.text->size() : 0;
        if (keep > room) {
            keep = room;
            *sink.truncated = true;
        }
    }
    sink.text->append(buffer, keep);
    return true;
}

// Reads what waits in the mark pipe or the leftovers pipe (it does not block); true when anything
// was there. Closes it at its end.
bool read_mark(UniqueFd& mark) {
    bool written = false;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(mark.get(), buffer, sizeof buffer);
        if (n > 0) {
            written = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) mark.reset();
        return written;
    }
}

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
    if (spec.argv.empty()) throw std::invalid_argument("run_process: empty argument list");
    if (spec.timeout.count() <= 0) throw std::invalid_argument("run_process: time-out must be positive");
    const auto deadline = Clock::now() + spec.timeout;
    const std::string& program = spec.argv.front();
    if (program.empty()) return start_failure(kStageExec, ENOENT, program, spec);

    Pipe in_pipe;
    if (spec.stdin_text) {
        in_pipe = make_pipe();
    } else {
        in_pipe.read_end = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!in_pipe.read_end) throw_errno("open /dev/null");
    }
    if (spec.mark_fd && (*spec.mark_fd < 3 || *spec.mark_fd >= kChildLiftedFd)) {
        throw std::invalid_argument("run_process: the mark pipe's descriptor must be 3 to 9");
    }
    Pipe out_pipe = make_pipe();
    Pipe err_pipe = make_pipe();
    Pipe report_pipe = make_pipe();
    Pipe mark_pipe;
    if (spec.mark_fd) {
        mark_pipe = make_pipe();
        ::fcntl(mark_pipe.read_end.get(), F_SETFL, ::fcntl(mark_pipe.read_end.get(), F_GETFL) | O_NONBLOCK);
    }
    // Only the reaper writes here, once, just before it ends.
    Pipe leftovers_pipe;
    if (spec.end_leftovers) {
        leftovers_pipe = make_pipe();
        ::fcntl(leftovers_pipe.read_end.get(), F_SETFL, ::fcntl(leftovers_pipe.read_end.get(), F_GETFL) | O_NONBLOCK);
    }
    if (spec.before_start) {
        spec.before_start(RunPipeIdentities{pipe_identity(out_pipe.write_end.get()),
                                            pipe_identity(err_pipe.write_end.get()),
                                            spec.mark_fd ? pipe_identity(mark_pipe.write_end.get()) : ""});
    }

    // Everything the child needs is built before fork.
    std::vector<std::string> argv_items = spec.argv;
    std::vector<std::string> env_items = child_environment(spec);
    std::vector<std::string> candidate_items = exec_candidates(program, env_items);
    std::vector<char*> argv_c = c_array(argv_items);
    std::vector<char*> env_c = c_array(env_items);
    std::vector<char*> candidates_c = c_array(candidate_items);
    const std::string dir = spec.working_dir ? spec.working_dir->string() : std::string();
    rlimit memory_limit{};
    if (spec.memory_limit_bytes) {
        // Never above the hard limit the process already has: only lowering needs no privilege.
        rlimit current{};
        ::getrlimit(RLIMIT_AS, &current);
        const rlim_t wanted = static_cast<rlim_t>(*spec.memory_limit_bytes);
        memory_limit.rlim_cur = memory_limit.rlim_max =
            current.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, current.rlim_max);
    }

    pid_t pid = ::fork();
    if (pid < 0) throw_errno("fork");
    if (pid == 0) {
        exec_child(in_pipe.read_end.get(), out_pipe.write_end.get(), err_pipe.write_end.get(),
                   report_pipe.write_end.get(), spec.mark_fd ? mark_pipe.write_end.get() : -1,
                   spec.mark_fd.value_or(-1), spec.end_leftovers ? leftovers_pipe.write_end.get() : -1,
                   spec.working_dir ? dir.c_str() : nullptr, spec.memory_limit_bytes ? &memory_limit : nullptr,
                   candidates_c, argv_c.data(), env_c.data());
    }
    ChildGuard child(pid);
    ::setpgid(pid, pid);  // both sides set it, so the group exists whichever runs first
    in_pipe.read_end.reset();
    out_pipe.write_end.reset();
    err_pipe.write_end.reset();
    report_pipe.write_end.reset();
    mark_pipe.write_end.reset();
    leftovers_pipe.write_end.reset();

    // The report pipe closes on a successful exec; otherwise it carries the stage and errno.
    int report[2] = {0, 0};
    ssize_t got = 0;
    do {
        got = ::read(report_pipe.read_end.get(), report, sizeof report);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof report)) {
        child.reap();
        return start_failure(report[0], report[1], program, spec);
    }

    ProcessResult result;
    OutputSink sinks[2] = {{std::move(out_pipe.read_end), &result.stdout_text, &result.stdout_truncated},
                           {std::move(err_pipe.read_end), &result.stderr_text, &result.stderr_truncated}};
    if (spec.on_stdout) sinks[0].handler = &spec.on_stdout;
    UniqueFd stdin_fd = std::move(in_pipe.write_end);
    UniqueFd mark_fd = std::move(mark_pipe.read_end);
    std::size_t stdin_offset = 0;
    if (stdin_fd) {
        ::fcntl(stdin_fd.get(), F_SETFL, ::fcntl(stdin_fd.get(), F_GETFL) | O_NONBLOCK);
        if (spec.stdin_text->empty()) stdin_fd.reset();
    }

    bool timed_out = false;
    bool stopped = false;
    while (!stopped && (sinks[0].fd || sinks[1].fd || stdin_fd)) {
        auto now = Clock::now();
        if (now >= deadline) {
            timed_out = true;
            break;
        }
        pollfd fds[4];
        OutputSink* polled[4] = {nullptr, nullptr, nullptr, nullptr};
        nfds_t count = 0;
        for (auto& sink : sinks) {
            if (!sink.fd) continue;
            polled[count] = &sink;
            fds[count++] = pollfd{sink.fd.get(), POLLIN, 0};
        }
        // Read as it comes, so that a writer never blocks on a full mark pipe.
        const nfds_t mark_index = mark_fd ? count : 4;
        if (mark_fd) fds[count++] = pollfd{mark_fd.get(), POLLIN, 0};
        if (stdin_fd) fds[count++] = pollfd{stdin_fd.get(), POLLOUT, 0};
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(wait.count(), kLongestPollMs)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw_errno("poll");
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (i == mark_index) {
                result.marked = read_mark(mark_fd) || result.marked;
                continue;
            }
            if (polled[i] != nullptr) {
                // A handler that throws leaves the child to the guard, which kills its group.
                if (!drain(*polled[i], spec.output_cap, spec.keep_output_tail)) polled[i]->fd.reset();
                stopped = stopped || polled[i]->stop;
                continue;
            }
            // The child's standard input.
            const std::string& text = *spec.stdin_text;
            ssize_t n = write_without_sigpipe(stdin_fd.get(), text.data() + stdin_offset, text.size() - stdin_offset);
            if (n > 0) stdin_offset += static_cast<std::size_t>(n);
            bool failed = n < 0 && errno != EAGAIN && errno != EINTR;  // EPIPE: it stopped reading
            if (failed || stdin_offset >= text.size()) stdin_fd.reset();
        }
    }
    // A mark written just before the output ended.
    if (mark_fd) result.marked = read_mark(mark_fd) || result.marked;
    if (spec.output_cap && spec.keep_output_tail) {
        for (OutputSink& sink : sinks) {
            if (sink.text->size() > *spec.output_cap) {
                sink.text->erase(0, sink.text->size() - *spec.output_cap);
                *sink.truncated = true;
            }
        }
    }

    if (stopped) {
        child.kill_group(SIGKILL);
        child.reap();
        result.outcome = ProcessOutcome::Stopped;
        return result;
    }
    if (!timed_out) timed_out = !child.wait_until(deadline);

    if (timed_out) {
        child.kill_group(SIGTERM);
        child.wait_until(Clock::now() + (spec.end_leftovers ? kLeftoverSweepWait : kTermGrace));
        child.kill_group(SIGKILL);  // also the grandchildren that outlived or ignored SIGTERM
        child.reap();
        result.outcome = ProcessOutcome::TimedOut;
        result.error = "timed out after " + std::to_string(spec.timeout.count()) + " ms";
        return result;
    }

    int status = child.reap();
    // The reaper, now reaped, told before it ended.
    if (leftovers_pipe.read_end) result.leftovers_ended = read_mark(leftovers_pipe.read_end);
    if (status != -1 && WIFSIGNALED(status)) {
        result.outcome = ProcessOutcome::Signaled;
        result.signal = WTERMSIG(status);
    } else {
        result.outcome = ProcessOutcome::Exited;
        result.exit_code = status == -1 ? -1 : WEXITSTATUS(status);
    }
    return result;
}

std::string_view to_string(ProcessOutcome outcome) {
    switch (outcome) {
        case ProcessOutcome::Exited:
            return "exited";
        case ProcessOutcome::Signaled:
            return "killed by signal";
        case ProcessOutcome::TimedOut:
            return "timed out";
        case ProcessOutcome::NotFound:
            return "not found";
        case ProcessOutcome::NotExecutable:
            return "not executable";
        case ProcessOutcome::StartFailed:
            return "failed to start";
        case ProcessOutcome::Stopped:
            return "stopped";
    }
    return "unknown";
}

}  // namespace irvo
