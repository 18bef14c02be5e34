/*
 * Writes the sound of a video to a file of its own, with codec options picked by format and the
 * run left to encode().
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services {

std::string extract_audio(const std::string& input_path, const std::string& output_path, const std::string& format) {
    using namespace video;
    const std::string ffmpeg = get_ffmpeg_path();
    // MP3 is the default: any format other than "aac" or "wav", an empty one included, keeps these
    // options. The PCM choice has no bitrate because it is uncompressed.
    std::vector<std::string> codec = {"-c:a", "libmp3lame", "-b:a", "192k"};
    if (format == "aac") {
        codec = {"-c:a", "aac", "-b:a", "192k"};
    } else if (format == "wav") {
        codec = {"-c:a", "pcm_s16le"};
    }
    const std::string input = absolute_media_path("input_path", input_path);
    encode(ffmpeg, "FFmpeg extract audio failed: ", output_path, {input}, media_duration(input),
           [&](const std::string& output) {
               std::vector<std::string> args = input_args(input);
               // Without this ffmpeg could also put a picture stream in the output.
               args.push_back("-vn");
               args.insert(args.end(), codec.begin(), codec.end());
               args.push_back(output);
               return args;
           });
    return output_path;
}

}  // namespace irvo::services
