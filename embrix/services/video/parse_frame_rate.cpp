/*
 * Converts ffprobe's frame rate, a fraction or a plain number, to frames per second. Both parts
 * must be numbers in full, otherwise it throws; a zero denominator gives 0.
 */
#include <charconv>
#include <cmath>

#include "common/text/white_space.h"
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {
namespace {

// The second argument serves only the message, so an error shows the full rate and not just the
// bad half.
double number(std::string_view text, std::string_view whole) {
    const std::string trimmed = trim(text);
    double value = 0;
    const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (trimmed.empty() || error != std::errc() || end != trimmed.data() + trimmed.size()) {
        throw VideoError("FFprobe gave a frame rate that is not a number: " + std::string(whole));
    }
    return value;
}

}  // namespace

double parse_frame_rate(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return number(text, text);
    }
    // "30000/1001" splits into 30000 and 1001 and gives about 29.97. Only the first slash splits,
    // so "30/1/2" fails on "1/2".
    const double numerator = number(text.substr(0, slash), text);
    const double denominator = number(text.substr(slash + 1), text);
    // "0/0" is what ffprobe writes for a stream without a known rate.
    return denominator == 0 ? 0.0 : numerator / denominator;
}

}  // namespace irvo::services::video
