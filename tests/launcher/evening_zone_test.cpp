#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_folder.h"

namespace irvo::test {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What a started program prints of its local time ("HH:MM"), and of the zone it was given.
std::string local_time_of(const Env& env) {
    TempFolder folder;
    const std::filesystem::path script = folder.path() / "clock.sh";
    write_file(script, "#!/bin/sh\ndate +%H:%M\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    RunningProgram program(script, env, folder.path() / "clock.log");
    EXPECT_EQ(program.exit_status(60s), 0);
    return program.log();
}

// A server started by a test is in the evening, whatever the hour the suite runs at: its 07:00
// daily job never runs within a test. A test that names its own zone gets it.
TEST(EveningZone, ProgramsStartInTheEveningUnlessTheTestNamesAZone) {
    const std::string evening = local_time_of({});
    ASSERT_EQ(evening.size(), 6u) << evening;
    // 20 only where the hour turned between the start and the reading.
    EXPECT_TRUE(evening.starts_with("19:") || evening.starts_with("20:")) << evening;

    const std::string named = local_time_of({{"TZ", "UTC"}});
    const auto utc_hour =
        std::chrono::duration_cast<std::chrono::hours>(std::chrono::system_clock::now().time_since_epoch()).count() %
        24;
    ASSERT_EQ(named.size(), 6u) << named;
    // Read a moment before: the hour may have turned since.
    const int printed = std::stoi(named.substr(0, 2));
    EXPECT_TRUE(printed == utc_hour || (printed + 1) % 24 == utc_hour) << named << " at UTC hour " << utc_hour;
}

}  // namespace
}  // namespace irvo::test
