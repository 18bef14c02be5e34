#include "common/files/files.h"
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

void concat_join(const std::string& ffmpeg, const std::vector<std::string>& clips, const std::string& output_path) {
    std::vector<Json> probes;
    try {
        for (const std::string& clip : clips) {
            probes.push_back(probe_media(clip));
        }
    } catch (const VideoError&) {
        probes.clear();  // ffmpeg will say what is wrong with it
    }
    // Clips whose streams differ in kind or form cannot go through one concat list: copied they
    // give a broken file, re-encoded they give wrong timing. They are made alike and joined.
    bool same_streams = !probes.empty();
    double media_seconds = 0;
    for (const Json& probe : probes) {
        same_streams = same_streams && stream_signature(probe) == stream_signature(probes.front());
        media_seconds += probed_duration(probe);
    }
    if (!probes.empty() && !same_streams) {
        normalized_join(ffmpeg, clips, probes, output_path);
        return;
    }

    const TempDirectory work("irvo-concat-");
    const std::filesystem::path list = work.path() / "list.txt";
    write_file_atomically(list, concat_list(clips));
    StagedOutput output(output_path, clips);
    const std::vector<std::string> from_list = {
        "-f", "concat", "-safe", "0", "-protocol_whitelist", "file", "-i", "file:" + list.string()};
    if (same_streams) {
        std::vector<std::string> copy = from_list;
        copy.insert(copy.end(), {"-c", "copy", output.arg()});
        if (run_ffmpeg(ffmpeg, copy, media_seconds).ok) {
            output.commit();
            return;
        }
    }
    std::vector<std::string> encode = from_list;
    encode.insert(encode.end(),
                  {"-c:v", "libx264", "-preset", "fast", "-crf", "23", "-c:a", "aac", "-b:a", "192k", output.arg()});
    const MediaRun run = run_ffmpeg(ffmpeg, encode, media_seconds);
    if (!run.ok) {
        throw VideoError("FFmpeg concat failed: " + run.error);
    }
    output.commit();
}

}  // namespace irvo::services::video
