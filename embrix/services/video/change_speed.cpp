/*
 * Re-encodes one video to play faster or slower, changing picture and sound by the same factor.
 * The probed duration sizes only the time allowed for the run, and encode() calls the lambda for
 * the command once the output is staged.
 */
#include <algorithm>

#include "embrix/services/video/video_internal.h"

namespace irvo::services {

std::string change_speed(const std::string& input_path, const std::string& output_path, double speed) {
    using namespace video;
    const std::string ffmpeg = get_ffmpeg_path();
    checked_number("speed", speed, kMinSpeed, kMaxSpeed);
    const std::string input = absolute_media_path("input_path", input_path);
    const double duration = media_duration(input);
    // A slowed-down video takes as much longer to write as it lasts longer.
    const double media_seconds = std::max(duration, duration / speed);
    encode(ffmpeg, "FFmpeg speed change failed: ", output_path, {input}, media_seconds, [&](const std::string& output) {
        std::vector<std::string> args = input_args(input);
        // Timestamps are multiplied by the inverse of the speed: at speed 2 the factor is 0.5, so
        // the picture lasts half as long.
        args.insert(args.end(), {"-vf", "setpts=" + number_text(1.0 / speed) + "*PTS", "-af", atempo_chain(speed),
                                 "-c:v", "libx264", "-preset", "fast", "-c:a", "aac", output});
        return args;
    });
    return output_path;
}

}  // namespace irvo::services
