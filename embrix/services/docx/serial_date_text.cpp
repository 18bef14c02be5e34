#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "embrix/services/docx/cell_number_format.h"

namespace irvo::docx {
namespace {

using Kind = CellNumberFormat::Kind;

constexpr std::int64_t kSecondsPerDay = 86400;
// The last serial day of each system: 9999-12-31.
constexpr std::int64_t kLastDay1900 = 2958465;
constexpr std::int64_t kLastDay1904 = 2957003;

std::string two_digits(std::int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(value));
    return text;
}

// The calendar date of a serial day.
std::string date_text(std::int64_t day, bool date1904) {
    using namespace std::chrono;
    if (!date1904 && day == 60) {
        return "1900-02-29";  // the day that the 1900 system counts as 1900 was taken for a leap year
    }
    // In the 1900 system the days after that one are one behind the calendar.
    const sys_days epoch = date1904   ? sys_days(1904y / January / 1)
                           : day < 60 ? sys_days(1899y / December / 31)
                                      : sys_days(1899y / December / 30);
    const year_month_day date(epoch + days(day));
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// "." and the `digits` digits of `fraction` (a count of 10^-digits seconds); nothing for none.
std::string fraction_text(std::int64_t fraction, int digits) {
    if (digits == 0) return "";
    char text[8];
    std::snprintf(text, sizeof text, ".%0*lld", digits, static_cast<long long>(fraction));
    return text;
}

}  // namespace

std::optional<std::string> serial_date_text(std::string_view value, const CellNumberFormat& format, bool date1904) {
    if (format.kind == Kind::number) return std::nullopt;
    double serial = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), serial);
    if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(serial) || serial < 0 ||
        serial >= static_cast<double>((date1904 ? kLastDay1904 : kLastDay1900) + 1)) {
        return std::nullopt;
    }
    // The whole value in units of the shown part of a second, rounded once, so that a stored
    // 45368.39583333334 is 09:30:00 and a time that rounds up to midnight moves on a day.
    std::int64_t scale = 1;
    for (int i = 0; i < format.second_digits; ++i) scale *= 10;
    const auto units = static_cast<std::int64_t>(std::llround(serial * static_cast<double>(kSecondsPerDay * scale)));
    const std::int64_t fraction = units % scale;
    const std::int64_t seconds = units / scale;

    if (format.kind == Kind::duration) {
        const std::string rest = fraction_text(fraction, format.second_digits);
        if (format.duration_unit == 's') return std::to_string(seconds) + rest;
        if (format.duration_unit == 'm') return std::to_string(seconds / 60) + ":" + two_digits(seconds % 60) + rest;
        return std::to_string(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" + two_digits(seconds % 60) +
               rest;
    }
    const std::int64_t of_day = seconds % kSecondsPerDay;
    const std::string time = two_digits(of_day / 3600) + ":" + two_digits(of_day / 60 % 60) + ":" +
                             two_digits(of_day % 60) + fraction_text(fraction, format.second_digits);
    if (format.kind == Kind::time) return time;
    if (format.kind == Kind::date) {
        return date_text(static_cast<std::int64_t>(std::floor(serial)), date1904);
    }
    const std::int64_t day = seconds / kSecondsPerDay;
    if (day > (date1904 ? kLastDay1904 : kLastDay1900)) return std::nullopt;  // rounded past the last day
    return date_text(day, date1904) + " " + time;
}

}  // namespace irvo::docx
