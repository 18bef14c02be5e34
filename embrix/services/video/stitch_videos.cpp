/*
 * Joins clips into one video, choosing the road by clip count and transition. stitch_videos makes
 * the paths absolute and checks them, then copies a lone clip or hands over to concat_join,
 * crossfade_join or fade_join. A crossfade is one ffmpeg run over all clips with a filter graph,
 * while a fade first encodes each clip into a temporary folder and then joins the results with
 * concat_join.
 */
#include <filesystem>

#include "common/files/files.h"
#include "embrix/services/video/video_internal.h"

namespace irvo::services {
namespace {

using namespace video;

std::vector<double> clip_durations(const std::vector<std::string>& clips) {
    std::vector<double> durations;
    for (const std::string& clip : clips) {
        durations.push_back(get_video_info(clip).at("duration").get<double>());
    }
    return durations;
}

double sum(const std::vector<double>& values) {
    double total = 0;
    for (const double value : values) {
        total += value;
    }
    return total;
}

void crossfade_join(const std::string& ffmpeg, const std::vector<std::string>& clips, const std::string& output_path,
                    double transition_duration) {
    // The graph places each overlap by these durations, so they must stay in the order in which
    // the inputs are added below.
    const std::vector<double> durations = clip_durations(clips);
    const std::string graph = crossfade_graph(durations, transition_duration);
    // The summed durations set the time-out, as this single run reads every clip.
    encode(ffmpeg, "FFmpeg crossfade failed: ", output_path, clips, sum(durations), [&](const std::string& output) {
        std::vector<std::string> args;
        for (const std::string& clip : clips) {
            const std::vector<std::string> input = input_args(clip);
            args.insert(args.end(), input.begin(), input.end());
        }
        // The mapped labels must match the ones crossfade_graph gives its last video and sound
        // outputs.
        args.insert(args.end(), {"-filter_complex", graph, "-map", "[vfinal]", "-map", "[afinal]", "-c:v", "libx264",
                                 "-preset", "fast", "-crf", "23", "-c:a", "aac", "-b:a", "192k", output});
        return args;
    });
}

// Each clip fades in from black (all but the first) and out to black (all but the last), then
// the faded clips are joined.
void fade_join(const std::string& ffmpeg, const std::vector<std::string>& clips, const std::string& output_path,
               double transition_duration) {
    // Declared ahead of the loop so that the folder's owner is still alive when concat_join reads
    // the faded clips.
    const TempDirectory work("irvo-fade-");
    const std::string length = number_text(transition_duration);
    std::vector<std::string> faded;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const double duration = get_video_info(clips[i]).at("duration").get<double>();
        std::string filter;
        // With two or more clips, each one has a neighbour and so gets at least one fade; the
        // filter would be empty only for a lone clip, which stitch_videos copies without coming
        // here.
        if (i > 0) {
            filter = "fade=t=in:st=0:d=" + length;
        }
        if (i + 1 < clips.size()) {
            // The fade-out ends with the clip: 10 seconds with a 0.5 second transition start it at
            // 9.5. A middle clip gets both fades, joined by a comma.
            filter += (filter.empty() ? "" : ",") + std::string("fade=t=out:st=") +
                      number_text(duration - transition_duration) + ":d=" + length;
        }
        const std::string temporary = (work.path() / ("clip" + std::to_string(i) + ".mp4")).string();
        std::vector<std::string> args = input_args(clips[i]);
        // Only the picture is filtered and re-encoded; the sound is copied and does not fade.
        args.insert(args.end(),
                    {"-vf", filter, "-c:v", "libx264", "-preset", "fast", "-c:a", "copy", "file:" + temporary});
        const MediaRun run = run_ffmpeg(ffmpeg, args, duration);
        if (!run.ok) {
            throw VideoError("FFmpeg fade failed: " + run.error);
        }
        faded.push_back(temporary);
    }
    concat_join(ffmpeg, faded, output_path);
}

}  // namespace

std::string stitch_videos(const std::vector<std::string>& video_paths, const std::string& output_path,
                          const std::optional<std::string>& transition, double transition_duration) {
    const std::string ffmpeg = get_ffmpeg_path();
    if (video_paths.empty()) {
        throw VideoError("No video paths provided");
    }
    std::vector<std::string> clips;
    for (const std::string& path : video_paths) {
        clips.push_back(absolute_media_path("video_paths", path));
    }
    const std::string output = absolute_media_path("output_path", output_path);
    // Checked here because the single-clip copy below does not go through a StagedOutput, which
    // makes this check itself.
    check_output_differs(output, clips);
    if (clips.size() == 1) {
        copy_file_atomically(clips[0], output);
        std::filesystem::permissions(output, std::filesystem::status(clips[0]).permissions());
        return output_path;
    }
    const std::string kind = transition.value_or("");
    if (kind.empty()) {
        concat_join(ffmpeg, clips, output);
    } else if (kind == "crossfade" || kind == "fade") {
        // The lower bound of 0.001 refuses a zero length. Without a transition the value is unused
        // and so not checked.
        checked_number("transition_duration", transition_duration, 0.001, kMaxTransitionSeconds);
        if (kind == "crossfade") {
            crossfade_join(ffmpeg, clips, output, transition_duration);
        } else {
            fade_join(ffmpeg, clips, output, transition_duration);
        }
    } else {
        throw VideoError("Unknown transition: " + kind + ". Available: " + name_list({"crossfade", "fade"}));
    }
    return output_path;
}

}  // namespace irvo::services
