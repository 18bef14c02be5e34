#include "common/process/leftover_reaper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

// Everything here runs in a forked child of a process that may have other threads: only
// async-signal-safe calls, no allocation.

namespace irvo {
namespace {

// The pause between two sweeps, for killed processes to finish ending.
constexpr std::chrono::milliseconds kSweepPause{1};

long long monotonic_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The decimal number at `*text`, which moves past it; -1 when there is none.
long long read_number(const char*& text) {
    if (*text < '0' || *text > '9') return -1;
    long long value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10 + (*text++ - '0');
    return value;
}

// The parent and the process group of process `pid_text` from /proc/<pid>/stat, whose name field
// (in parentheses, and holding any bytes) comes before them.
bool parent_and_group(const char* pid_text, pid_t& parent, pid_t& group) {
    char path[64] = "/proc/";
    std::size_t length = 6;
    for (const char* c = pid_text; *c != '\0' && length < sizeof path - 8; ++c) path[length++] = *c;
    for (const char* c = "/stat"; *c != '\0'; ++c) path[length++] = *c;
    path[length] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char stat[512];
    const ssize_t got = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (got <= 0) return false;
    stat[got] = '\0';
    const char* after_name = nullptr;
    for (const char* c = stat; *c != '\0'; ++c) {
        if (*c == ')') after_name = c;
    }
    // ") S <parent> <group>"
    if (after_name == nullptr || after_name[1] != ' ' || after_name[2] == '\0' || after_name[3] != ' ') return false;
    const char* field = after_name + 4;
    const long long parent_pid = read_number(field);
    if (parent_pid < 0 || *field++ != ' ') return false;
    const long long group_id = read_number(field);
    if (group_id < 0) return false;
    parent = static_cast<pid_t>(parent_pid);
    group = static_cast<pid_t>(group_id);
    return true;
}

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Sends SIGKILL to every process but `self` whose parent is `self` or whose group `self` leads, as
// a walk over all of /proc finds them; true when it found one (a child not yet reaped counts).
bool kill_leftovers_of_all(pid_t self) {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return false;
    bool found = false;
    alignas(8) char entries[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
        if (got <= 0) break;
        for (long offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(entries + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            const long long pid = read_number(name);
            if (pid <= 0 || *name != '\0' || pid == self) continue;
            pid_t parent = 0;
            pid_t group = 0;
            if (!parent_and_group(entry->d_name, parent, group) || (parent != self && group != self)) continue;
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            found = true;
        }
    }
    ::close(proc);
    return found;
}

// Sends SIGKILL to every child of `self`, which, as a subreaper, is the parent of every process the
// command left behind (their children are handed to it once they end); true while it has a child
// (one not yet reaped counts). Reads only its own list of children where the system keeps one
// (Linux's /proc/thread-self/children); elsewhere it walks all of /proc.
bool kill_leftovers(pid_t self) {
    const int list = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (list < 0) return kill_leftovers_of_all(self);
    char text[4096];
    long long pid = -1;
    for (;;) {
        const ssize_t got = ::read(list, text, sizeof text);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (text[i] >= '0' && text[i] <= '9') {
                pid = (pid < 0 ? 0 : pid * 10) + (text[i] - '0');
            } else if (pid > 0) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                pid = -1;
            }
        }
    }
    ::close(list);
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    // The list may miss a child that came or went while it was read; the wait list never does.
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0) return true;
        if (errno != EINTR) return false;  // ECHILD: none left
    }
}

// Reaps every child that has ended, keeping the status of `command` when it is among them. With
// `killed`, notes another child that SIGKILL ended.
void reap_ended(pid_t command, bool& command_ended, int& command_status, bool* killed = nullptr) {
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, WNOHANG);
        if (ended < 0 && errno == EINTR) continue;
        if (ended <= 0) return;
        if (ended == command) {
            command_ended = true;
            command_status = status;
        } else if (killed != nullptr && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
            *killed = true;
        }
    }
}

// Ends as `status` says the command ended.
[[noreturn]] void end_as(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(signal, &default_action, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(::getpid(), signal);
        ::_exit(128 + signal);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// The reaper's life once the command runs as `command`; SIGCHLD and SIGTERM are blocked.
[[noreturn]] void reap(pid_t command, std::chrono::milliseconds grace, int told_fd) {
    const pid_t self = ::getpid();
    const pid_t run = ::getppid();
    if (told_fd > 0) ::close_range(0, static_cast<unsigned>(told_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(told_fd) + 1, ~0U, 0);
    // Whatever the command sends its group does not end the reaper before its work is done.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP || signal == SIGCHLD || signal == SIGTERM || signal == SIGSEGV ||
            signal == SIGBUS || signal == SIGFPE || signal == SIGILL || signal == SIGTRAP || signal == SIGSYS ||
            signal == SIGABRT) {
            continue;
        }
        ::sigaction(signal, &ignore, nullptr);
    }
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    sigaddset(&waited, SIGTERM);

    bool command_ended = false;
    int command_status = 0;
    long long kill_at = -1;  // once the run asked the command to end
    for (;;) {
        reap_ended(command, command_ended, command_status);
        if (command_ended) break;
        const long long now = monotonic_ms();
        if (kill_at >= 0 && now >= kill_at) break;
        siginfo_t info{};
        int got = 0;
        if (kill_at < 0) {
            got = ::sigwaitinfo(&waited, &info);
        } else {
            const long long left = kill_at - now;
            timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1'000'000};
            got = ::sigtimedwait(&waited, &info, &wait);
        }
        if (got == SIGTERM && info.si_pid == run && kill_at < 0) kill_at = monotonic_ms() + grace.count();
    }
    if (!command_ended) ::kill(command, SIGKILL);
    // A leftover that had ended by itself is reaped with its own status; one the sweep ended, with
    // SIGKILL's.
    bool ended_leftovers = false;
    while (kill_leftovers(self)) {
        timespec pause{0, static_cast<long>(std::chrono::nanoseconds(kSweepPause).count())};
        ::nanosleep(&pause, nullptr);
        reap_ended(command, command_ended, command_status, &ended_leftovers);
    }
    reap_ended(command, command_ended, command_status, &ended_leftovers);
    while (!command_ended) {
        const pid_t ended = ::waitpid(command, &command_status, 0);
        command_ended = ended == command || (ended < 0 && errno != EINTR);
    }
    if (ended_leftovers) {
        while (::write(told_fd, "x", 1) < 0 && errno == EINTR) {
        }
    }
    end_as(command_status);
}

}  // namespace

pid_t fork_under_reaper(std::chrono::milliseconds grace, int told_fd) {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return -1;
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    sigaddset(&waited, SIGTERM);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &waited, &before);
    const pid_t command = ::fork();
    if (command == 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        return 0;
    }
    if (command < 0) {
        const int failure = errno;
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        errno = failure;
        return -1;
    }
    reap(command, grace, told_fd);
}

}  // namespace irvo
