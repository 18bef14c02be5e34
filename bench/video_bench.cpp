// Video tool speed: a 1080p test clip with sound (60 seconds unless another length is given)
// through every video operation, and a crossfade join of ten clips, each beside ffmpeg run
// directly with the same filter and codecs in the same run. The difference is what the tools
// add: probing the inputs for time-outs, the run slot, the temporary output and its rename.
//
//   video_bench [seconds]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bench/seconds_of.h"
#include "common/files/files.h"
#include "common/process/process.h"
#include "embrix/services/video/video.h"
#include "embrix/services/video/video_internal.h"

namespace {

namespace fs = std::filesystem;
using namespace irvo;
namespace video = irvo::services::video;
using irvo::bench::seconds_of;

// The shortest of a few runs of a quick piece of work (one run of a slow one), so that other
// programs on the machine disturb the figure less.
double best_of(const std::function<void()>& work) {
    // The first run always counts, and up to four more follow only if it took under 3 seconds. The
    // best time can only fall, so the loop then goes to its full five: a first run of 0.5 s gives
    // five runs, one of 4.2 s gives just that one.
    double best = seconds_of(work);
    for (int run = 1; run < 5 && best < 3.0; ++run) {
        best = std::min(best, seconds_of(work));
    }
    return best;
}

// Runs a program directly, as a user would from a shell, and stops the bench when it fails.
void run_direct(std::vector<std::string> argv) {
    ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.timeout = std::chrono::hours(2);
    const ProcessResult result = run_process(spec);
    if (!result.ok()) {
        std::cerr << "failed: " << spec.argv.front() << " " << result.error << result.stderr_text << "\n";
        std::exit(1);
    }
}

// ffmpeg run directly: "-y -nostdin -loglevel error" and the arguments.
void ffmpeg(std::vector<std::string> args) {
    // best_of repeats a command with the same output name, so "-y" is needed: with "-nostdin"
    // ffmpeg cannot ask about overwriting and would fail on the second run.
    std::vector<std::string> argv = {"ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    run_direct(std::move(argv));
}

// The source must be the bare name of a lavfi video source, because its options are appended after
// "=". Picture and tone get the same length, and the fixed pixel format and codecs keep clips from
// different sources alike enough to be joined.
void make_clip(const fs::path& path, int seconds, const std::string& source) {
    const std::string length = std::to_string(seconds);
    ffmpeg({"-f", "lavfi", "-i", source + "=size=1920x1080:rate=30:duration=" + length, "-f", "lavfi", "-i",
            "sine=frequency=440:duration=" + length, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
            "-c:a", "aac", "-shortest", path.string()});
}

// Times the tools' operation and ffmpeg alone, taking turns, and prints both.
void report(const std::string& name, const std::function<void()>& ours_work, const std::function<void()>& direct_work) {
    // All runs of the tools' operation finish before the first direct one. A ratio above 1 is the
    // tools' extra cost: 2.20 s against 2.00 s prints 1.100.
    const double ours = best_of(ours_work);
    const double direct = best_of(direct_work);
    std::printf("%-28s %9.2f s   direct %9.2f s   ratio %.3f\n", name.c_str(), ours, direct, ours / direct);
    // Shows each row at once even when the output goes to a pipe or file, since the next operation
    // may take minutes.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number becomes 0 here and so ends in the usage message.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds < 2) {
        std::cerr << "usage: video_bench [seconds >= 2]\n";
        return 2;
    }
    const TempDirectory work("irvo-video-bench-");
    const fs::path clip = work.path() / "clip.mp4";
    const fs::path music = work.path() / "music.mp3";
    std::printf("making a %d-second 1920x1080 clip with sound and ten 6-second clips ...\n", seconds);
    std::fflush(stdout);
    make_clip(clip, seconds, "testsrc2");
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=660:duration=" + std::to_string(seconds), "-c:a", "libmp3lame",
            music.string()});
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) {
        const fs::path part = work.path() / ("part" + std::to_string(i) + ".mp4");
        // Neighbouring clips get different pictures, so every crossfade blends two unlike images.
        // Their 6 seconds do not depend on the length argument.
        make_clip(part, 6, i % 2 == 0 ? "testsrc2" : "smptebars");
        ten.push_back(part.string());
    }
    const std::string in = clip.string();
    // The direct runs write under the same names with "d-" in front, so neither side overwrites
    // the other's result.
    const auto out = [&](const std::string& name) { return (work.path() / name).string(); };
    const double half = seconds / 2.0;
    std::printf("%-28s %9s     %9s\n", "operation", "ours", "ffmpeg alone");

    report(
        "get_video_info", [&] { services::get_video_info(in); },
        [&] {
            run_direct({"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", in});
        });

    // The list names the clip twice for ffmpeg's concat demuxer. The stream is a temporary, closed
    // at the end of its statement, so the text is on disk before ffmpeg reads it.
    const fs::path list = work.path() / "list.txt";
    { std::ofstream(list) << "file '" << in << "'\nfile '" << in << "'\n"; }
    report(
        "stitch_videos (copy, 2)",
        [&] {
            services::stitch_videos({in, in}, out("stitch.mp4"));
        },
        [&] {
            // The list holds absolute paths, which the demuxer refuses unless "-safe 0" is given.
            ffmpeg({"-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", out("d-stitch.mp4")});
        });

    report(
        "trim_video (copy)", [&] { services::trim_video(in, out("trim.mp4"), half / 2, half); },
        [&] {
            // The tool takes a start and an end, ffmpeg here a start and a length. For 60 seconds
            // half is 30, so the tool cuts from 15 to 30 and ffmpeg starts at 15 for 15 seconds.
            ffmpeg({"-ss", services::number_text(half / 2), "-i", in, "-t", services::number_text(half - half / 2),
                    "-c", "copy", out("d-trim.mp4")});
        });

    report(
        "add_audio (mix)", [&] { services::add_audio(in, music.string(), out("audio.mp4")); },
        [&] {
            // Filtered sound cannot be stream-copied, so only the audio is encoded again;
            // "duration=first" ends the mix with the clip's own sound.
            ffmpeg({"-i", in, "-i", music.string(), "-filter_complex",
                    "[1:a]volume=1[a1];[0:a][a1]amix=inputs=2:duration=first[aout]", "-map", "0:v", "-map", "[aout]",
                    "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", out("d-audio.mp4")});
        });

    report(
        "change_speed (2x)", [&] { services::change_speed(in, out("speed.mp4"), 2); },
        [&] {
            ffmpeg({"-i", in, "-vf", "setpts=0.5*PTS", "-af", "atempo=2", "-c:v", "libx264", "-preset", "fast", "-c:a",
                    "aac", out("d-speed.mp4")});
        });

    report(
        "resize_video (720p)", [&] { services::resize_video(in, out("resize.mp4"), {}, {}, "720p"); },
        [&] {
            // Scaling fits the picture inside 1280x720 and the pad centres it. This 1920x1080 clip
            // fits exactly, so no bars are added.
            ffmpeg({"-i", in, "-vf",
                    "scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2", "-c:v",
                    "libx264", "-preset", "fast", "-c:a", "copy", out("d-resize.mp4")});
        });

    report(
        "add_text_overlay", [&] { services::add_text_overlay(in, out("text.mp4"), "Benchmark: 100%"); },
        [&] {
            // The colon would end the text option, so the filter has to receive it with a
            // backslash, doubled here for C++. drawtext expands "%", so "%%" draws a single one.
            ffmpeg({"-i", in, "-vf",
                    "drawtext=text='Benchmark\\: 100%%':x=(w-text_w)/2:y=(h-text_h)/2:fontsize=48:fontcolor=white:"
                    "box=1:boxcolor=black@0.5:boxborderw=10",
                    "-c:v", "libx264", "-preset", "fast", "-c:a", "copy", out("d-text.mp4")});
        });

    report(
        "apply_filter (sepia)", [&] { services::apply_filter(in, out("filter.mp4"), "sepia"); },
        [&] {
            // Each output colour is a weighted sum of red, green, blue and alpha. For white, red
            // comes to .393 + .769 + .189 = 1.351 and is clipped to full, while blue reaches only
            // .937, which gives the warm tint.
            ffmpeg({"-i", in, "-vf", "colorchannelmixer=.393:.769:.189:0:.349:.686:.168:0:.272:.534:.131", "-c:v",
                    "libx264", "-preset", "fast", "-c:a", "copy", out("d-filter.mp4")});
        });

    report(
        "extract_audio (mp3)", [&] { services::extract_audio(in, out("sound.mp3")); },
        [&] {
            ffmpeg({"-i", in, "-vn", "-c:a", "libmp3lame", "-b:a", "192k", out("d-sound.mp3")});
        });

    report(
        "create_gif (5 s)", [&] { services::create_gif(in, out("loop.gif")); },
        [&] {
            // The limits stand before "-i", so only the first 5 seconds are read. The frames are
            // split because palettegen must see all of them before paletteuse can map any. At 15
            // frames a second that is 75 frames of 480x270.
            ffmpeg({"-ss", "0", "-t", "5", "-i", in, "-vf",
                    "fps=15,scale=480:-1:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse", "-loop", "0",
                    out("d-loop.gif")});
        });

    std::vector<double> durations;
    for (const std::string& part : ten) {
        durations.push_back(services::get_video_info(part).at("duration").get<double>());
    }
    // The graph comes from the tools' own builder, so both sides filter alike. It is made once,
    // outside the timed work, and the direct figure therefore includes no probing.
    const std::string graph = video::crossfade_graph(durations, 0.5);
    report(
        "stitch_videos (crossfade, 10)", [&] { services::stitch_videos(ten, out("crossfade.mp4"), "crossfade", 0.5); },
        [&] {
            std::vector<std::string> args;
            for (const std::string& part : ten) {
                // Inputs must follow the order of the durations, since a filter graph refers to
                // them by position.
                args.insert(args.end(), {"-i", part});
            }
            args.insert(args.end(),
                        {"-filter_complex", graph, "-map", "[vfinal]", "-map", "[afinal]", "-c:v", "libx264", "-preset",
                         "fast", "-crf", "23", "-c:a", "aac", "-b:a", "192k", out("d-crossfade.mp4")});
            ffmpeg(args);
        });
    return 0;
}
