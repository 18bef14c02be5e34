/*
 * Applies one named effect to a video by turning a table row into an FFmpeg filter string.
 * apply_filter finds the row, appends the checked parameter where the row has one, and passes the
 * result to encode_video_filter. An unknown name is refused before the input path is looked at.
 */
#include <array>

#include "embrix/services/video/video_internal.h"

namespace irvo::services {
namespace {

using namespace video;

// The filter's video filter text, its named parameter taken from `options` (or its default)
// and checked against the parameter's range.
struct Filter {
    std::string_view name;
    std::string_view text;  // the whole filter, or its text before the parameter
    // Selects which field of FilterOptions feeds this filter; null marks a row whose text is
    // already complete.
    std::optional<double> FilterOptions::*parameter = nullptr;
    std::string_view parameter_name;
    double fallback = 0;
    double min = 0;
    double max = 0;
};

// Keep the array size equal to the number of rows: a spare slot would have an empty name and match
// an empty filter_name.
const std::array<Filter, 12> kFilters{{
    {"blur", "boxblur=", &FilterOptions::strength, "strength", 5, 0, 100},
    {"sharpen", "unsharp=5:5:1.0", nullptr, "", 0, 0, 0},
    {"grayscale", "colorchannelmixer=.3:.4:.3:0:.3:.4:.3:0:.3:.4:.3", nullptr, "", 0, 0, 0},
    {"sepia", "colorchannelmixer=.393:.769:.189:0:.349:.686:.168:0:.272:.534:.131", nullptr, "", 0, 0, 0},
    {"brightness", "eq=brightness=", &FilterOptions::value, "value", 0.1, -1, 1},
    {"contrast", "eq=contrast=", &FilterOptions::value, "value", 1.2, -1000, 1000},
    {"saturation", "eq=saturation=", &FilterOptions::value, "value", 1.5, 0, 3},
    {"vintage", "curves=vintage", nullptr, "", 0, 0, 0},
    {"vignette", "vignette", nullptr, "", 0, 0, 0},
    {"mirror", "hflip", nullptr, "", 0, 0, 0},
    {"flip", "vflip", nullptr, "", 0, 0, 0},
    {"reverse", "reverse", nullptr, "", 0, 0, 0},
}};

}  // namespace

std::string apply_filter(const std::string& input_path, const std::string& output_path, const std::string& filter_name,
                         const FilterOptions& options) {
    const std::string ffmpeg = get_ffmpeg_path();
    const Filter* chosen = nullptr;
    // The search runs on after a match, so with duplicate names the last row would win.
    for (const Filter& filter : kFilters) {
        if (filter.name == filter_name) {
            chosen = &filter;
        }
    }
    if (chosen == nullptr) {
        std::vector<std::string_view> names;
        for (const Filter& filter : kFilters) {
            names.push_back(filter.name);
        }
        throw VideoError("Unknown filter: " + filter_name + ". Available: " + name_list(names));
    }
    std::string filter(chosen->text);
    if (chosen->parameter != nullptr) {
        // Blur without a strength takes 5 and becomes "boxblur=" plus that number, within 0 to
        // 100. An option the row doesn't point to is ignored.
        const double value = (options.*(chosen->parameter)).value_or(chosen->fallback);
        filter += number_text(checked_number(chosen->parameter_name, value, chosen->min, chosen->max));
    }
    const std::string input = absolute_media_path("input_path", input_path);
    encode_video_filter(ffmpeg, "FFmpeg filter failed: ", input, output_path, filter);
    return output_path;
}

}  // namespace irvo::services
