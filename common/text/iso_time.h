#pragma once

// Time stamps: calendar parts, ISO forms and the seconds since the epoch.

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace irvo {

// Calendar parts of a time point in the process's local zone / in UTC.
std::tm local_tm(std::chrono::system_clock::time_point tp);
std::tm utc_tm(std::chrono::system_clock::time_point tp);

// "YYYY-MM-DDTHH:MM:SS" in local time, followed by ".ffffff" (microseconds) only when they are
// not zero; no zone offset.
std::string iso_local(std::chrono::system_clock::time_point tp);
std::string iso_local_now();

// Seconds since 1970-01-01 00:00 UTC, fraction included (Python's time.time()).
double epoch_seconds_now();

// A PostgreSQL "timestamp" text ("2025-03-05 10:00:00.12" or with "T") in the ISO form above:
// "T" between date and time, fraction padded to six digits, dropped when zero; a trailing zone
// offset ("+01", "+05:30") is kept in the form "+01:00". Text in any other form is returned
// unchanged.
std::string pg_timestamp_to_iso(std::string_view text);

}  // namespace irvo
