/*
 * Runs a job daily on a thread of its own. The thread asks a DailySchedule whether the job is due,
 * runs it, and waits on the clock until the next check or a stop request.
 */
#include <cstdio>
#include <exception>
#include <string>

#include "tarvel/messaging/clock_internal.h"
#include "tarvel/messaging/morning_briefing_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "common/log.h"

namespace irvo::messaging {

BriefingScheduler::BriefingScheduler(Clock& clock, std::function<void()> job) : clock_(clock), job_(std::move(job)) {
    char at[16];
    std::snprintf(at, sizeof at, "%02d:%02d", kBriefingHour, kBriefingMinute);
    log_line(std::string("[BRIEFING] Scheduler started — briefing at ") + at + " daily");
    // Started last, once the members that run() reads are set.
    thread_ = std::thread([this] { run(); });
}

BriefingScheduler::~BriefingScheduler() {
    stop();
}

void BriefingScheduler::stop() {
    stop_.request();
    // Lets the destructor call stop() again after an explicit stop.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void BriefingScheduler::run() {
    DailySchedule schedule(kBriefingHour, kBriefingMinute, clock_.now());
    do {
        if (schedule.due(clock_.now())) {
            // An exception leaving the thread's function would end the whole process.
            try {
                job_();
            } catch (const std::exception& failure) {
                log_line("[BRIEFING] Error: " + failure_text(failure));
            } catch (...) {
                log_line("[BRIEFING] Error: unknown failure");
            }
            // Reached after a failed job too; the clock is read anew because the job takes time.
            schedule.ran(clock_.now());
        }
    } while (clock_.wait(kBriefingCheckEvery, stop_));
}

}  // namespace irvo::messaging
