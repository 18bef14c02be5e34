/*
 * Formats clock times as ISO text and rewrites PostgreSQL time stamps into the same form. A time
 * point is split into whole seconds and microseconds; the C library turns the seconds into
 * calendar parts, and the microseconds are added again when the text is printed. The PostgreSQL
 * path builds no time value: it checks characters by position, reassembles them, and returns the
 * input unchanged at the first mismatch.
 */
#include "common/text/iso_time.h"

#include <cstdio>

namespace irvo {

namespace {

using Clock = std::chrono::system_clock;

// Whole seconds since the epoch and the microseconds within that second (0..999999), also
// for times before the epoch.
struct SplitTime {
    std::time_t seconds = 0;
    int micros = 0;
};

SplitTime split_time(Clock::time_point tp) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(tp.time_since_epoch());
    // Rounding down keeps the remainder non-negative before the epoch: -0.25 s gives second -1 and
    // 750000 microseconds, where truncation would give 0 and -250000.
    const auto secs = std::chrono::floor<std::chrono::seconds>(us);
    return {static_cast<std::time_t>(secs.count()), static_cast<int>((us - secs).count())};
}

std::string iso_from_tm(const std::tm& tm, int micros) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (micros != 0) {
        // Starts at the terminating NUL of the first part, so the fraction continues the same
        // string.
        std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%06d", micros);
    }
    return buf;
}

bool all_ascii_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::tm local_tm(Clock::time_point tp) {
    const std::time_t seconds = split_time(tp).seconds;
    std::tm tm{};
    // The _r form fills the caller's struct instead of a static one that other threads could
    // overwrite.
    localtime_r(&seconds, &tm);
    return tm;
}

std::tm utc_tm(Clock::time_point tp) {
    const std::time_t seconds = split_time(tp).seconds;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return tm;
}

std::string iso_local(Clock::time_point tp) {
    // std::tm has no field below seconds, so the microseconds are taken from the time point again.
    return iso_from_tm(local_tm(tp), split_time(tp).micros);
}

std::string iso_local_now() {
    return iso_local(Clock::now());
}

std::string pg_timestamp_to_iso(std::string_view text) {
    // "YYYY-MM-DD HH:MM:SS" is 19 characters; the date part may use 'T' already.
    if (text.size() < 19 || (text[10] != ' ' && text[10] != 'T')) return std::string(text);
    const std::string_view date = text.substr(0, 10);
    const std::string_view time = text.substr(11, 8);
    // Checks the shape only, not the ranges: a month "13" passes and is copied.
    if (!all_ascii_digits(date.substr(0, 4)) || date[4] != '-' || date[7] != '-' ||
        !all_ascii_digits(date.substr(5, 2)) || !all_ascii_digits(date.substr(8, 2)) || time[2] != ':' ||
        time[5] != ':' || !all_ascii_digits(time.substr(0, 2)) || !all_ascii_digits(time.substr(3, 2)) ||
        !all_ascii_digits(time.substr(6, 2))) {
        return std::string(text);
    }
    std::string_view rest = text.substr(19);
    std::string fraction;
    if (!rest.empty() && rest[0] == '.') {
        std::size_t n = 1;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
        fraction = std::string(rest.substr(1, n - 1));
        rest.remove_prefix(n);
        // A "." without digits, or with more than six, is not the expected form.
        if (fraction.empty() || fraction.size() > 6) return std::string(text);
        // ".12" becomes "120000"; ".000" becomes "000000" and is dropped by the next step.
        fraction.append(6 - fraction.size(), '0');
        if (fraction == "000000") fraction.clear();
    }
    std::string zone;
    if (!rest.empty()) {
        // "+HH", "+HH:MM" or "+HH:MM:SS" (PostgreSQL drops zero minutes).
        if ((rest[0] != '+' && rest[0] != '-') || rest.size() < 3 || !all_ascii_digits(rest.substr(1, 2))) {
            return std::string(text);
        }
        // Sign and hours. What follows may be nothing ("+01" gives "+01:00"), ":MM" or ":MM:SS";
        // anything else returns the input.
        zone = std::string(rest.substr(0, 3));
        rest.remove_prefix(3);
        if (rest.empty()) {
            zone += ":00";
        } else if (rest.size() >= 3 && rest[0] == ':' && all_ascii_digits(rest.substr(1, 2))) {
            zone += rest.substr(0, 3);
            rest.remove_prefix(3);
            if (!rest.empty()) {
                if (rest.size() != 3 || rest[0] != ':' || !all_ascii_digits(rest.substr(1, 2))) {
                    return std::string(text);
                }
                zone += rest;
            }
        } else {
            return std::string(text);
        }
    }
    std::string out;
    // Fits date, "T", time, six-digit fraction and "+HH:MM": 10 + 1 + 8 + 7 + 6 = 32.
    out.reserve(32);
    out.append(date);
    out.push_back('T');
    out.append(time);
    if (!fraction.empty()) {
        out.push_back('.');
        out += fraction;
    }
    out += zone;
    return out;
}

}  // namespace irvo
