#pragma once

// Morning briefing: the briefing, its daily timetable and its thread.

#include <chrono>
#include <functional>
#include <thread>

#include "tarvel/messaging/clock_internal.h"
#include "tarvel/messaging/relay_internal.h"

namespace irvo::messaging {

// `_send_morning_briefing`: mail and calendar from the cloud, a briefing from the cloud model for
// the local date of `now`, sent to the user's Telegram chat through `relay`. Runs one at a time
// in the process (a second call waits). Never throws.
void _send_morning_briefing(RelayLink& relay, std::chrono::system_clock::time_point now);

// The daily job's timetable: once a day at hour:minute local time. A process started before that
// time runs it the same day. A run missed (the machine slept) happens once, late, at the next check.
class DailySchedule {
public:
    DailySchedule(int hour, int minute, std::chrono::system_clock::time_point now);
    bool due(std::chrono::system_clock::time_point now) const { return now >= next_run_; }
    // After a run: the next time is the first hour:minute after `now`.
    void ran(std::chrono::system_clock::time_point now);
    // A test hook: when the next run is due. The server asks only whether it is (due); the tests
    // read the time.
    std::chrono::system_clock::time_point next_run_for_tests() const { return next_run_; }

private:
    int hour_;
    int minute_;
    std::chrono::system_clock::time_point next_run_;
};

// The briefing's local time of day, and how often its thread looks whether the run is due.
inline constexpr int kBriefingHour = 7;
inline constexpr int kBriefingMinute = 0;
inline constexpr std::chrono::seconds kBriefingCheckEvery{30};

// The briefing thread: prints "[BRIEFING] Scheduler started — briefing at 07:00 daily", then
// checks every kBriefingCheckEvery and runs `job` when the day's kBriefingHour:kBriefingMinute run
// is due. A failing job is printed and the loop goes on. Stops and joins when destroyed.
class BriefingScheduler {
public:
    BriefingScheduler(Clock& clock, std::function<void()> job);
    ~BriefingScheduler();
    BriefingScheduler(const BriefingScheduler&) = delete;
    BriefingScheduler& operator=(const BriefingScheduler&) = delete;

    void stop();

private:
    void run();

    Clock& clock_;
    std::function<void()> job_;
    StopSignal stop_;
    std::thread thread_;
};

// `run_briefing`: one briefing on the process's relay, now.
void run_briefing();

}  // namespace irvo::messaging
