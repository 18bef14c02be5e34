// run_traced <program> [arguments...]: runs the program as a debugger or strace runs one, under
// ptrace, and ends with its exit code (128 + the signal that ended it). The tests' tracer.

#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_traced <program> [arguments...]\n");
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0) return 125;
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        ::_exit(127);
    }
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, 0) < 0) return 125;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        // The stop at exec is the tracer's own; any other signal goes on to the program.
        const int signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
        ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
}
