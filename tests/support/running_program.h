#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace irvo::test {

// The time zone (POSIX TZ form: a fixed offset from UTC) in which it is now between 19:00 and
// 20:00. The server runs a daily job at 07:00 local time (the morning briefing: its cloud calls and
// its message to the owner's chat); in this zone the next one is at least eleven hours away, so
// none falls within a test, whatever the hour the suite runs at.
std::string evening_zone();
// The same as it is at `now`.
std::string evening_zone(std::chrono::system_clock::time_point now);

// A program started in the background for one test, its standard output and error going to a
// log file. Ended (SIGTERM, then SIGKILL) and reaped when the object ends.
class RunningProgram {
public:
    // `env` replaces the variables it names in the current environment; a value of nullopt
    // removes the variable. The program runs in evening_zone() unless `env` names TZ.
    RunningProgram(const std::filesystem::path& program,
                   const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                   const std::filesystem::path& log_file);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The exit status once the program has ended by itself within `wait` (-1 for a signal).
    std::optional<int> exit_status(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

    std::string log() const;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path log_file_;
};

}  // namespace irvo::test
