/*
 * Checks how points in time are written as ISO text and with English names, and how Postgres
 * timestamps are turned into ISO form. Most tests start from one fixed instant, so the expected
 * texts can be worked out by hand. Zone and locale belong to the whole process, so the tests that
 * change them do so only for a while.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <ctime>
#include <string>

#include "common/text/english_dates.h"
#include "common/text/iso_time.h"
#include "tests/support/local_zone.h"

namespace irvo {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;
using TimePoint = std::chrono::system_clock::time_point;

// 2025-03-05T10:04:09 UTC, a Wednesday.
constexpr std::int64_t kEpoch = 1741169049;

TEST(TextTime, IsoShowsFractionOnlyWhenNotZero) {
    {
        const test::LocalZone utc("UTC");
        const TimePoint whole{seconds(kEpoch)};
        EXPECT_EQ(iso_local(whole), "2025-03-05T10:04:09");
        EXPECT_EQ(iso_local(whole + microseconds(1)), "2025-03-05T10:04:09.000001");
        EXPECT_EQ(iso_local(whole + microseconds(123400)), "2025-03-05T10:04:09.123400");
        // One microsecond before the epoch needs seconds rounded down to -1 with 999999
        // microseconds left. Truncating towards zero would give 1970 and a negative fraction.
        EXPECT_EQ(iso_local(TimePoint{} - microseconds(1)), "1969-12-31T23:59:59.999999");
    }
}

TEST(TextTime, IsoLocalFollowsTheZone) {
    {
        const test::LocalZone kolkata("Asia/Kolkata");
        const TimePoint whole{seconds(kEpoch)};
        // India is 5:30 ahead of UTC, so 10:04:09 becomes 15:34:09.
        EXPECT_EQ(iso_local(whole), "2025-03-05T15:34:09");
        EXPECT_EQ(format_time("%Z %z", local_tm(whole)), "IST +0530");
    }
    const std::string now = iso_local_now();
    // The text has 19 characters on a whole second and 26 with a point and six digits.
    EXPECT_EQ(now.size() == 19 || now.size() == 26, true) << now;
    EXPECT_EQ(now[10], 'T');
}

TEST(TextTime, EnglishNamesWhateverTheLocale) {
    const char* previous = std::setlocale(LC_TIME, nullptr);
    // The name is copied because a later setlocale call may overwrite the string returned.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_TIME, "de_DE.UTF-8");  // may not exist; the names must not depend on it
    const std::tm tm = utc_tm(TimePoint{seconds(kEpoch)} + microseconds(42));
    EXPECT_EQ(format_time("%A, %B %d, %Y at %I:%M %p", tm), "Wednesday, March 05, 2025 at 10:04 AM");
    // std::tm holds no fraction, so %f takes the 42 passed beside it and pads it to 000042. An
    // unknown code such as %Q is left as written.
    EXPECT_EQ(format_time("%a %b %e %H:%M:%S.%f %y %m %j %% %Q", tm, 42), "Wed Mar  5 10:04:09.000042 25 03 064 % %Q");
    std::setlocale(LC_TIME, saved.c_str());

    EXPECT_EQ(english_month_name(1), "January");
    EXPECT_EQ(english_month_name(12), "December");
    EXPECT_EQ(english_month_abbr(9), "Sep");
    // Days count from 0 for Sunday but months from 1; numbers outside the range give an empty
    // name.
    EXPECT_EQ(english_day_name(0), "Sunday");
    EXPECT_EQ(english_day_abbr(4), "Thu");
    EXPECT_EQ(english_month_name(13), "");
    EXPECT_EQ(english_day_name(-1), "");

    std::tm midnight{};
    midnight.tm_hour = 0;
    std::tm noon{};
    noon.tm_hour = 12;
    EXPECT_EQ(format_time("%I %p", midnight), "12 AM");
    EXPECT_EQ(format_time("%I %p", noon), "12 PM");
}

// A fraction is padded to six digits, or dropped when zero, and an offset of hours alone gains
// ":00". Text without a time of day passes through unchanged.
TEST(TextTime, PostgresTimestampsBecomeIso) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2025-03-05 10:04:09", "2025-03-05T10:04:09"},
        {"2025-03-05 10:04:09.12", "2025-03-05T10:04:09.120000"},
        {"2025-03-05 10:04:09.000001", "2025-03-05T10:04:09.000001"},
        {"2025-03-05 10:04:09.000", "2025-03-05T10:04:09"},
        {"2025-03-05T10:04:09.5", "2025-03-05T10:04:09.500000"},
        {"2025-03-05 10:04:09+01", "2025-03-05T10:04:09+01:00"},
        {"2025-03-05 10:04:09.5-05:30", "2025-03-05T10:04:09.500000-05:30"},
        {"infinity", "infinity"},
        {"", ""},
        {"2025-03-05", "2025-03-05"},
    };
    for (const auto& c : cases) EXPECT_EQ(pg_timestamp_to_iso(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace irvo
