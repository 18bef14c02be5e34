#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/running_program.h"
#include "tests/support/local_zone.h"
#include "tests/support/temp_folder.h"

namespace irvo::test {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What a started program prints of its local time and zone ("HH:MM ZONE").
std::string local_time_of(const Env& env) {
    TempFolder folder;
    const std::filesystem::path script = folder.path() / "clock.sh";
    write_file(script, "#!/bin/sh\ndate '+%H:%M %Z'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    RunningProgram program(script, env, folder.path() / "clock.log");
    EXPECT_EQ(program.exit_status(60s), std::optional<int>(0)) << program.log();
    return program.log();
}

// At every hour of the day the zone puts local time between 19:00 and 20:00, so the server's
// 07:00 daily job never runs within a test, whatever the hour the suite runs at.
TEST(EveningZone, EveryHourOfTheDayIsEveningInIt) {
    const auto midnight = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    for (int hour = 0; hour < 24; ++hour) {
        const auto now = midnight + std::chrono::hours(hour) + 30min;
        const std::string zone = evening_zone(now);
        const LocalZone evening(zone);
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        ASSERT_NE(::localtime_r(&seconds, &local), nullptr);
        EXPECT_EQ(local.tm_hour, 19) << "UTC hour " << hour << ", zone " << zone;
        EXPECT_EQ(local.tm_min, 30) << zone;
    }
}

// A started program runs in that zone unless the test names one of its own.
TEST(EveningZone, ProgramsStartInItUnlessTheTestNamesAZone) {
    const std::string evening = local_time_of({});
    // 20 only where the hour turned between the start and the reading.
    EXPECT_TRUE(evening.starts_with("19:") || evening.starts_with("20:")) << evening;
    EXPECT_EQ(evening.substr(5), " IRV\n") << evening;
    EXPECT_EQ(local_time_of({{"TZ", "UTC"}}).substr(5), " UTC\n");
}

}  // namespace
}  // namespace irvo::test
