/*
 * Draws a text onto a video with the drawtext filter, at a named place, with an optional box
 * behind it and an optional time window. The arguments are checked before the text is written to a
 * temporary file, and the filter string is then assembled piece by piece and passed to
 * encode_video_filter.
 */
#include <array>

#include "common/files/files.h"
#include "common/text/utf8_decode.h"
#include "embrix/services/video/video_internal.h"

namespace irvo::services {
namespace {

struct Position {
    std::string_view name;
    std::string_view expression;
};

// Expressions use drawtext's own variables, so they fit whatever frame and text size; edge places
// keep a margin of 50 pixels.
constexpr std::array<Position, 7> kPositions{{{"center", "x=(w-text_w)/2:y=(h-text_h)/2"},
                                              {"top", "x=(w-text_w)/2:y=50"},
                                              {"bottom", "x=(w-text_w)/2:y=h-text_h-50"},
                                              {"top-left", "x=50:y=50"},
                                              {"top-right", "x=w-text_w-50:y=50"},
                                              {"bottom-left", "x=50:y=h-text_h-50"},
                                              {"bottom-right", "x=w-text_w-50:y=h-text_h-50"}}};

std::string_view position_expression(const std::string& position) {
    for (const Position& known : kPositions) {
        if (known.name == position) {
            return known.expression;
        }
    }
    // An unknown position falls back to the first entry instead of failing, so "center" must stay
    // at the head of the table.
    return kPositions[0].expression;
}

}  // namespace

std::string add_text_overlay(const std::string& input_path, const std::string& output_path, const std::string& text,
                             const std::string& position, std::int64_t font_size, const std::string& font_color,
                             const std::optional<std::string>& bg_color, double start_time,
                             std::optional<double> duration) {
    using namespace video;
    const std::string ffmpeg = get_ffmpeg_path();
    if (!is_valid_utf8(text) || text.find('\0') != std::string::npos) {
        throw VideoError("text must be UTF-8 text without NUL");
    }
    checked_whole("font_size", font_size, 1, kMaxFontSize);
    checked_color("font_color", font_color);
    // A missing colour and an empty one both mean no box.
    const bool boxed = bg_color && !bg_color->empty();
    if (boxed) {
        checked_color("bg_color", *bg_color);
    }
    checked_number("start_time", start_time, 0, kMaxMediaSeconds);
    if (duration) {
        checked_number("duration", *duration, 0, kMaxMediaSeconds);
    }
    const std::string input = absolute_media_path("input_path", input_path);

    // The text goes to drawtext in a file of its own, with expansion off: whatever it holds is
    // shown as it is and never read as filter syntax.
    const TempDirectory work("irvo-text-");
    // The directory object lives to the end of the function, so the text file is still there while
    // the encode reads it.
    const std::filesystem::path text_file = work.path() / "text.txt";
    write_file_atomically(text_file, text);
    std::string filter = "drawtext=textfile=" + escape_filter_value(text_file.string()) +
                         ":expansion=none:" + std::string(position_expression(position)) +
                         ":fontsize=" + std::to_string(font_size) + ":fontcolor=" + escape_filter_value(font_color);
    if (boxed) {
        filter += ":box=1:boxcolor=" + escape_filter_value(*bg_color) + ":boxborderw=10";
    }
    if (duration && *duration != 0) {
        // The quotes keep the commas from ending the filter. Start 2 with duration 3 shows the
        // text from second 2 to 5; a duration of 0 counts as none.
        filter += ":enable='between(t," + number_text(start_time) + "," + number_text(start_time + *duration) + ")'";
    } else if (start_time > 0) {
        // With start 0 and no duration nothing is added, and the text shows throughout.
        filter += ":enable='gte(t," + number_text(start_time) + ")'";
    }
    encode_video_filter(ffmpeg, "FFmpeg text overlay failed: ", input, output_path, filter);
    return output_path;
}

}  // namespace irvo::services
