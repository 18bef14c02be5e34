/*
 * Formats a broken-down time from fixed English name tables, so the process locale has no say in
 * the words. format_time copies the pattern through and expands its percent directives, taking
 * names from the lookup functions and numbers from append_number. Fields are read as the caller
 * filled them: nothing is normalised, and the weekday and the day of the year are not derived from
 * the date.
 */
#include "common/text/english_dates.h"

#include <array>
#include <cstdio>

namespace irvo {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

// The width is a minimum: a longer number is written whole. The buffer holds any 64-bit long at
// the widths used here.
void append_number(std::string& out, long value, int width, char pad = '0') {
    char buf[32];
    if (pad == '0') {
        std::snprintf(buf, sizeof buf, "%0*ld", width, value);
    } else {
        std::snprintf(buf, sizeof buf, "%*ld", width, value);
    }
    out += buf;
}

}  // namespace

std::string_view english_month_name(int month) {
    return month >= 1 && month <= 12 ? kMonths[static_cast<std::size_t>(month - 1)] : std::string_view{};
}

std::string_view english_month_abbr(int month) {
    // An out-of-range month gives an empty view, and substr(0, 3) of that is again empty, not an
    // exception.
    return english_month_name(month).substr(0, 3);
}

std::string_view english_day_name(int weekday) {
    return weekday >= 0 && weekday <= 6 ? kDays[static_cast<std::size_t>(weekday)] : std::string_view{};
}

std::string_view english_day_abbr(int weekday) {
    return english_day_name(weekday).substr(0, 3);
}

std::string format_time(std::string_view pattern, const std::tm& tm, int microseconds) {
    std::string out;
    out.reserve(pattern.size() + 32);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A percent sign at the very end has no directive to read, so it is copied; this also
        // keeps ++i inside the pattern.
        if (c != '%' || i + 1 == pattern.size()) {
            out.push_back(c);
            continue;
        }
        const char d = pattern[++i];
        switch (d) {
            case 'a':
                out += english_day_abbr(tm.tm_wday);
                break;
            case 'A':
                out += english_day_name(tm.tm_wday);
                break;
            case 'b':
                out += english_month_abbr(tm.tm_mon + 1);
                break;
            case 'B':
                out += english_month_name(tm.tm_mon + 1);
                break;
            case 'd':
                append_number(out, tm.tm_mday, 2);
                break;
            case 'e':
                append_number(out, tm.tm_mday, 2, ' ');
                break;
            case 'H':
                append_number(out, tm.tm_hour, 2);
                break;
            case 'I':
                // Hours 0 and 12 both show as 12, and 13 shows as 01.
                append_number(out, tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, 2);
                break;
            case 'M':
                append_number(out, tm.tm_min, 2);
                break;
            case 'S':
                append_number(out, tm.tm_sec, 2);
                break;
            case 'p':
                out += tm.tm_hour < 12 ? "AM" : "PM";
                break;
            case 'y':
                append_number(out, (tm.tm_year + 1900) % 100, 2);
                // tm_year counts from 1900: 124 is 2024, which gives 24.
                break;
            case 'Y':
                append_number(out, tm.tm_year + 1900, 4);
                break;
            case 'm':
                append_number(out, tm.tm_mon + 1, 2);
                break;
            case 'j':
                // tm_yday counts from 0, so 1 January shows as 001.
                append_number(out, tm.tm_yday + 1, 3);
                break;
            case 'f':
                append_number(out, microseconds, 6);
                break;
            case 'Z':
                // A null tm_zone adds nothing to the output.
                if (tm.tm_zone != nullptr) out += tm.tm_zone;
                break;
            case 'z': {
                const long offset = tm.tm_gmtoff;
                // The sign is written apart and the division done on the magnitude: -12600 gives
                // -0330, from 3 hours and 1800 / 60 minutes.
                const long magnitude = offset < 0 ? -offset : offset;
                out.push_back(offset < 0 ? '-' : '+');
                append_number(out, magnitude / 3600, 2);
                append_number(out, (magnitude % 3600) / 60, 2);
                break;
            }
            case '%':
                out.push_back('%');
                break;
            default:
                out.push_back('%');
                out.push_back(d);
                break;
        }
    }
    return out;
}

}  // namespace irvo
