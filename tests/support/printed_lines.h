#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace irvo::test {

// The lines of a text, without their line ends.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Whether `line` is one of `lines`, whole.
inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs `action` with standard output captured and returns the printed lines. A failure of the
// action passes on after the capture has ended. Google Test prints a failed assertion's text on
// standard output too: when the action failed one, what was captured is printed again, so the
// failure's text shows among the lines that led to it.
template <typename Action>
std::vector<std::string> printed_lines(Action&& action) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const int parts_before = test != nullptr ? test->result()->total_part_count() : 0;
    const auto show_if_failed = [&](const std::string& captured) {
        if (test == nullptr) return;
        const testing::TestResult& result = *test->result();
        for (int i = parts_before; i < result.total_part_count(); ++i) {
            if (result.GetTestPartResult(i).failed()) {
                std::fwrite(captured.data(), 1, captured.size(), stdout);
                std::fflush(stdout);
                return;
            }
        }
    };
    testing::internal::CaptureStdout();
    try {
        action();
    } catch (...) {
        show_if_failed(testing::internal::GetCapturedStdout());
        throw;
    }
    std::string captured = testing::internal::GetCapturedStdout();
    show_if_failed(captured);
    return split_lines(captured);
}

}  // namespace irvo::test
