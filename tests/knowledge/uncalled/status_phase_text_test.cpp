/*
 * Checks which label an elapsed time gets: searching below 4 seconds, reading from 4 up to but not
 * including 10, writing from 10 on. The first test walks a table that meets both limits from
 * either side, nextafter giving the largest double below each. The second takes one time from each
 * range and looks at the label's last bytes.
 */
#include <cmath>
#include <limits>
#include <string_view>

#include <gtest/gtest.h>

#include "tarvel/knowledge/uncalled/uncalled.h"

namespace {

using irvo::knowledge::status_phase_text;

constexpr std::string_view kSearching = "Searching the web\xE2\x80\xA6";
constexpr std::string_view kReading = "Reading sources\xE2\x80\xA6";
constexpr std::string_view kWriting = "Writing response\xE2\x80\xA6";

TEST(StatusPhaseText, ChoosesTheLabelByElapsedSeconds) {
    const double inf = std::numeric_limits<double>::infinity();
    // NaN compares false with both limits, yet it must still get a label: the last one.
    const struct {
        double elapsed_s;
        std::string_view label;
    } cases[] = {
        {-inf, kSearching},
        {-5, kSearching},
        {-0.0, kSearching},
        {0, kSearching},
        {3.999, kSearching},
        {std::nextafter(4.0, 0.0), kSearching},
        {4, kReading},
        {4.0001, kReading},
        {9.999, kReading},
        {std::nextafter(10.0, 0.0), kReading},
        {10, kWriting},
        {10.5, kWriting},
        {1e300, kWriting},
        {inf, kWriting},
        {std::numeric_limits<double>::quiet_NaN(), kWriting},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_phase_text(c.elapsed_s), c.label) << "elapsed_s=" << c.elapsed_s;
    }
}

TEST(StatusPhaseText, LabelsEndInOneEllipsisCharacter) {
    for (const double s : {0.0, 5.0, 20.0}) {
        const std::string_view label = status_phase_text(s);
        EXPECT_TRUE(label.ends_with("\xE2\x80\xA6")) << label;
        EXPECT_FALSE(label.ends_with("...")) << label;
    }
}

}  // namespace
