#pragma once

// English month and day names and strftime-like formatting with them.

#include <ctime>
#include <string>
#include <string_view>

namespace irvo {

// English names whatever the process locale. month 1..12, weekday 0..6 with 0 = Sunday
// (std::tm::tm_wday). Out of range: "".
std::string_view english_month_name(int month);
std::string_view english_month_abbr(int month);
std::string_view english_day_name(int weekday);
std::string_view english_day_abbr(int weekday);

// strftime-like formatting with English names: %a %A %b %B %d %e %H %I %M %S %p (AM/PM) %y %Y
// %m %j %f (microseconds, six digits) %Z %z %%. Any other directive is copied as it is.
std::string format_time(std::string_view pattern, const std::tm& tm, int microseconds = 0);

}  // namespace irvo
