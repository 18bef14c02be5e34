/*
 * Starts a program with posix_spawn for a test, in a time zone where it is early evening, and
 * later collects its end. The constructor builds the environment and sends output to the log file;
 * exit_status polls for the end and keeps the result in status_, which the destructor reads to
 * decide whether there is still a process to stop.
 */
#include "tests/support/running_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include "tests/support/file_text.h"

extern char** environ;

namespace irvo::test {

std::string evening_zone() {
    return evening_zone(std::chrono::system_clock::now());
}

std::string evening_zone(std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    const auto utc_hour = std::chrono::duration_cast<std::chrono::hours>(since_epoch).count() % 24;
    // Local time is UTC plus `ahead` hours, kept within the offsets zones use (-11 to +12).
    long long ahead = 19 - utc_hour;
    // At 03 UTC, 19 - 3 = 16 is over 12, so it becomes -8 and the result is "IRV8": local time is
    // 19 on the day before.
    if (ahead > 12) ahead -= 24;
    // TZ counts the hours west of UTC: "IRV-5" is five hours ahead.
    return "IRV" + std::to_string(-ahead);
}

RunningProgram::RunningProgram(const std::filesystem::path& program,
                               const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                               const std::filesystem::path& log_file)
    : log_file_(log_file) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::size_t equals = text.find('=');
        variables[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    // Set before `env` is applied, so that a TZ given there wins over this one.
    variables["TZ"] = evening_zone();
    for (const auto& [name, value] : env) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables) {
        texts.push_back(name + "=" + value);
    }
    // The pointers are taken only once `texts` is complete, since a growing vector would move its
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (std::string& text : texts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open of descriptor 1: actions run in order, and 2 then shares its file
    // offset, so neither stream overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    const int failed = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(failed));
    }
}

RunningProgram::~RunningProgram() {
    // Once status_ is set the process is reaped and its pid may belong to another, so it must not
    // be signalled.
    if (pid_ <= 0 || status_) {
        return;
    }
    ::kill(pid_, SIGTERM);
    if (!exit_status(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
    }
}

std::optional<int> RunningProgram::exit_status(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!status_) {
        int raw = 0;
        // A child can be reaped only once, so the loop is skipped when status_ is already known.
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            break;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

std::string RunningProgram::log() const {
    return read_file(log_file_);
}

}  // namespace irvo::test
