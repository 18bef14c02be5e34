/*
 * Lays an audio file over a video, either in place of its sound or mixed into it, while the
 * picture stream is copied without re-encoding. Numbers and paths are checked first, then the
 * video's length is read because the fade-out is timed from it. The lambda handed to encode builds
 * the argument list around the output name it receives.
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services {

std::string add_audio(const std::string& video_path, const std::string& audio_path, const std::string& output_path,
                      bool replace, double volume, double audio_start, double fade_in, double fade_out) {
    using namespace video;
    const std::string ffmpeg = get_ffmpeg_path();
    checked_number("volume", volume, 0, kMaxVolume);
    checked_number("audio_start", audio_start, 0, kMaxMediaSeconds);
    checked_number("fade_in", fade_in, 0, kMaxMediaSeconds);
    checked_number("fade_out", fade_out, 0, kMaxMediaSeconds);
    const std::string video = absolute_media_path("video_path", video_path);
    const std::string audio = absolute_media_path("audio_path", audio_path);
    const double video_duration = get_video_info(video).at("duration").get<double>();

    // Each fade starts with a comma, so it can be appended straight after the volume filter, and
    // an empty string leaves that filter alone.
    std::string fades;
    if (fade_in > 0) {
        fades += ",afade=t=in:st=0:d=" + number_text(fade_in);
    }
    if (fade_out > 0) {
        // Counted back from the video's end: 60 seconds with a fade_out of 3 starts fading at 57.
        fades += ",afade=t=out:st=" + number_text(video_duration - fade_out) + ":d=" + number_text(fade_out);
    }
    const double media_seconds = video_duration + media_duration(audio);
    encode(ffmpeg, "FFmpeg add audio failed: ", output_path, {video, audio}, media_seconds,
           [&](const std::string& output) {
               // The video must stay first, since the maps below name it as input 0.
               std::vector<std::string> args = input_args(video);
               const std::vector<std::string> second = input_args(audio);
               args.insert(args.end(), second.begin(), second.end());
               if (replace) {
                   args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-c:v", "copy", "-af",
                                            "volume=" + number_text(volume) + fades, "-shortest", output});
               } else {
                   std::string graph = "[1:a]volume=" + number_text(volume);
                   if (audio_start > 0) {
                       // adelay takes milliseconds per channel, so 1.5 seconds becomes
                       // "1500|1500".
                       const std::string delay = std::to_string(static_cast<long long>(audio_start * 1000));
                       graph += ",adelay=" + delay + "|" + delay;
                   }
                   graph += fades + "[a1];[0:a][a1]amix=inputs=2:duration=first[aout]";
                   args.insert(args.end(), {"-filter_complex", graph, "-map", "0:v", "-map", "[aout]", "-c:v", "copy",
                                            "-c:a", "aac", "-b:a", "192k", output});
               }
               return args;
           });
    return output_path;
}

}  // namespace irvo::services
