#include <ctime>

#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/morning_briefing_internal.h"
#include "common/text/iso_time.h"

namespace irvo::messaging {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

// hour:minute local time on the local day of `day` plus `days_later` days. mktime settles the
// zone's offset of that day, so days on which the clocks change keep their local time.
TimePoint local_time_on(TimePoint day, int days_later, int hour, int minute) {
    std::tm when = local_tm(day);
    when.tm_mday += days_later;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = 0;
    when.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&when));
}

// The first hour:minute after `now` (today's when still ahead).
TimePoint next_after(TimePoint now, int hour, int minute) {
    for (int days = 0;; ++days) {
        const TimePoint candidate = local_time_on(now, days, hour, minute);
        if (candidate > now) {
            return candidate;
        }
    }
}

}  // namespace

DailySchedule::DailySchedule(int hour, int minute, TimePoint now)
    : hour_(hour), minute_(minute), next_run_(next_after(now, hour, minute)) {}

void DailySchedule::ran(TimePoint now) {
    next_run_ = next_after(now, hour_, minute_);
}

}  // namespace irvo::messaging
