/*
 * Turns a stretch of a video into a GIF with a palette made from its own frames. All numbers are
 * checked before the input is probed, and encode() then runs the command.
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services {

std::string create_gif(const std::string& input_path, const std::string& output_path, double start_time,
                       double duration, std::int64_t width, std::int64_t fps) {
    using namespace video;
    const std::string ffmpeg = get_ffmpeg_path();
    checked_number("start_time", start_time, 0, kMaxMediaSeconds);
    checked_number("duration", duration, 0, kMaxMediaSeconds);
    checked_whole("width", width, 1, kMaxFrameSide);
    checked_whole("fps", fps, 1, kMaxGifFps);
    const std::string input = absolute_media_path("input_path", input_path);
    // The frames are split in two: one copy yields the palette, the other is drawn with it. A
    // height of -1 follows from the width and keeps the aspect ratio.
    const std::string filter = "fps=" + std::to_string(fps) + ",scale=" + std::to_string(width) +
                               ":-1:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse";
    encode(ffmpeg, "FFmpeg GIF creation failed: ", output_path, {input}, media_duration(input),
           [&](const std::string& output) {
               // Placed before -i, these options seek and limit the input itself, so frames
               // outside the stretch do not reach the palette.
               std::vector<std::string> args = {"-ss", number_text(start_time), "-t", number_text(duration)};
               const std::vector<std::string> open = input_args(input);
               args.insert(args.end(), open.begin(), open.end());
               args.insert(args.end(), {"-vf", filter, "-loop", "0", output});
               return args;
           });
    return output_path;
}

}  // namespace irvo::services
