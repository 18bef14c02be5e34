/*
 * Writes the score with two decimals before the text: 0.876 and "tea" give "(vector match ~0.88)
 * tea".
 */
#include <array>
#include <charconv>
#include <stdexcept>

#include "tarvel/memory/recall_text.h"

namespace irvo::memory {

std::string vector_match_line(double score, const std::string& text) {
    // The largest double has 309 digits before the point, so sign, point and decimals still fit.
    std::array<char, 400> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), score, std::chars_format::fixed, 2);
    if (error != std::errc()) {
        throw std::invalid_argument("score cannot be written");
    }
    return "(vector match ~" + std::string(buffer.data(), end) + ") " + text;
}

}  // namespace irvo::memory
