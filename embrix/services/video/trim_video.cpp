/*
 * Cuts a section out of a video in up to two ffmpeg runs: a quick stream copy, then a re-encoding
 * if the copy fails. The times are checked before the output is staged. Both runs write to the
 * same StagedOutput, which is committed only after a successful run and otherwise removes its
 * temporary file.
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services {
namespace {

using namespace video;

// An absent time passes unchecked; the callers below rely on the exception and ignore the returned
// value.
std::optional<double> checked_time(std::string_view name, const std::optional<double>& value) {
    if (value) {
        checked_number(name, *value, 0, kMaxMediaSeconds);
    }
    return value;
}

}  // namespace

std::string trim_video(const std::string& input_path, const std::string& output_path, std::optional<double> start_time,
                       std::optional<double> end_time, std::optional<double> duration) {
    const std::string ffmpeg = get_ffmpeg_path();
    checked_time("start_time", start_time);
    checked_time("end_time", end_time);
    checked_time("duration", duration);
    // A missing start counts as 0, the beginning of the video.
    if (end_time && *end_time < start_time.value_or(0)) {
        throw VideoError("end_time must not be before start_time");
    }
    const std::string input = absolute_media_path("input_path", input_path);
    StagedOutput output(output_path, {input});
    const double media_seconds = media_duration(input);

    // A stream copy first.
    std::vector<std::string> copy;
    if (start_time) {
        // Placed before the input, -ss seeks in the source, so the end must be given as a length
        // with -t: start 10 and end 30 give -t 20.
        copy.insert(copy.end(), {"-ss", number_text(*start_time)});
    }
    const std::vector<std::string> open = input_args(input);
    copy.insert(copy.end(), open.begin(), open.end());
    // A given duration wins over end_time.
    if (duration) {
        copy.insert(copy.end(), {"-t", number_text(*duration)});
    } else if (end_time && start_time) {
        copy.insert(copy.end(), {"-t", number_text(*end_time - *start_time)});
    } else if (end_time) {
        copy.insert(copy.end(), {"-t", number_text(*end_time)});
    }
    copy.insert(copy.end(), {"-c", "copy", output.arg()});
    // The copy's error text is dropped, since the re-encoding may still succeed; if that fails
    // too, its own error is reported.
    if (run_ffmpeg(ffmpeg, copy, media_seconds).ok) {
        output.commit();
        return output_path;
    }

    // Then a re-encoding.
    std::vector<std::string> encode = {"-ss", number_text(start_time.value_or(0))};
    encode.insert(encode.end(), open.begin(), open.end());
    if (duration && *duration != 0) {
        encode.insert(encode.end(), {"-t", number_text(*duration)});
    } else if (end_time && *end_time != 0) {
        encode.insert(encode.end(), {"-t", number_text(*end_time - start_time.value_or(0))});
    }
    encode.insert(encode.end(), {"-c:v", "libx264", "-preset", "fast", "-c:a", "aac", output.arg()});
    const MediaRun run = run_ffmpeg(ffmpeg, encode, media_seconds);
    if (!run.ok) {
        throw VideoError("FFmpeg trim failed: " + run.error);
    }
    output.commit();
    return output_path;
}

}  // namespace irvo::services
