/*
 * Applies one video filter through encode(), re-encoding the picture to H.264. The sound is copied
 * untouched, so the filter must not change timing, and the output container must accept the
 * input's audio codec.
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

void encode_video_filter(const std::string& ffmpeg, std::string_view failure_prefix, const std::string& input,
                         const std::string& output_path, const std::string& filter) {
    encode(ffmpeg, failure_prefix, output_path, {input}, media_duration(input), [&](const std::string& output) {
        std::vector<std::string> args = input_args(input);
        args.insert(args.end(), {"-vf", filter, "-c:v", "libx264", "-preset", "fast", "-c:a", "copy", output});
        return args;
    });
}

}  // namespace irvo::services::video
