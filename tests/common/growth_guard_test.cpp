#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "tests/support/cpu_time.h"

namespace irvo {
namespace {

// The guard that the blow-up tests lean on must tell the two apart: a linear pass grows about
// four times on four times the input, a pass over every pair about sixteen times.
std::size_t equal_pairs_within(const std::string& text, std::size_t window) {
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t end = std::min(text.size(), i + 1 + window);
        for (std::size_t j = i + 1; j < end; ++j) pairs += text[i] == text[j] ? 1 : 0;
    }
    return pairs;
}

std::string letters(std::size_t size) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; i += 3) text[i] = 'b';
    return text;
}

TEST(GrowthGuard, PassesLinearWorkAndFailsQuadraticWork) {
    volatile std::size_t sink = 0;
    const test::Growth linear = test::growth_on_quadrupling(
        letters, [&](const std::string& text) { sink = equal_pairs_within(text, 16); }, std::size_t{1} << 19);
    EXPECT_LT(linear.ratio, 10.0) << linear;
    const test::Growth quadratic = test::growth_on_quadrupling(
        letters, [&](const std::string& text) { sink = equal_pairs_within(text, text.size()); }, 6000);
    EXPECT_GT(quadratic.ratio, 10.0) << quadratic;
}

}  // namespace
}  // namespace irvo
