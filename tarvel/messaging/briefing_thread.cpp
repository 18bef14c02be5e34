/*
 * Holds at most one briefing scheduler for the process: a second start changes nothing while one
 * is there, and a start after a stop makes a new one.
 */
#include "tarvel/messaging/clock_internal.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/morning_briefing_internal.h"
#include "tarvel/messaging/relay_internal.h"

namespace irvo::messaging {
namespace {

std::mutex thread_mutex;
std::unique_ptr<BriefingScheduler> briefing_thread;  // guarded by thread_mutex

}  // namespace

void run_briefing() {
    _send_morning_briefing(*ws_relay(), system_clock().now());
}

void start_briefing_thread() {
    std::lock_guard lock(thread_mutex);
    if (!briefing_thread) {
        briefing_thread = std::make_unique<BriefingScheduler>(system_clock(), run_briefing);
    }
}

void stop_briefing_thread() {
    std::unique_ptr<BriefingScheduler> running;
    {
        // Only the swap happens under the lock; destroying the scheduler joins its thread, which
        // may be in the middle of a briefing.
        std::lock_guard lock(thread_mutex);
        running.swap(briefing_thread);
    }
    running.reset();
}

}  // namespace irvo::messaging
