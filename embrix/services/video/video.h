#pragma once

// Video editing
//
// Each operation runs ffmpeg (and ffprobe where it needs a file's properties) as child processes
// and returns its `output_path` argument, or fails with VideoError and the operation's text.
// Paths are local files, relative ones taken against the working folder; confining them to a
// project is the caller's duty. Every program run:
//   - gets its arguments as a list, inputs as absolute "file:" paths with every protocol but the
//     plain file refused (so a disguised playlist fetches nothing), and no standard input;
//   - has a time-out of kMediaRunBaseSeconds plus kMediaRunSecondsPerSecond for each second
//     of its inputs (slowed-down output counted), never above kMediaRunMaxSeconds; at its end
//     the whole process group is killed and the run fails;
//   - waits its turn: at most kMaxConcurrentMediaRuns run at once, in the whole process.
// Failures carry the tail of the program's error output (at most kMediaErrorTailBytes).
// Outputs are written under a temporary name in the output's folder and renamed into place only
// when the run succeeded, so a failed run leaves no partial file; an output that is one of the
// inputs is refused before anything runs.
// Numbers must be finite and lie in the ranges named below; a number goes into a command as an
// integer when it is whole, else in its shortest decimal form ("0.5", "0.3333333333333333").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace irvo::services {

// A failure of a video operation, with the text the caller shows.
class VideoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A number as it goes into a command or a video text: whole numbers as integers ("25", "19"),
// others in their shortest fixed-point form that reads back to the same value ("0.5", "0.00001").
// VideoError for a number that is not finite.
std::string number_text(double value);

inline constexpr int kMaxConcurrentMediaRuns = 2;
inline constexpr int kMediaRunBaseSeconds = 120;
inline constexpr int kMediaRunSecondsPerSecond = 20;
inline constexpr int kMediaRunMaxSeconds = 4 * 3600;
inline constexpr int kMediaProbeTimeoutSeconds = 60;
inline constexpr std::size_t kMediaErrorTailBytes = 4000;

// Ranges of the numbers the operations take. Times and durations are seconds.
inline constexpr double kMaxMediaSeconds = 24 * 3600;
inline constexpr double kMaxTransitionSeconds = 60;
inline constexpr double kMaxVolume = 100;
inline constexpr double kMinSpeed = 0.01;
inline constexpr double kMaxSpeed = 100;
inline constexpr std::int64_t kMaxFrameSide = 16384;
inline constexpr std::int64_t kMaxFontSize = 1000;
inline constexpr std::int64_t kMaxGifFps = 120;

// The ffmpeg / ffprobe program: found on PATH, else at /opt/homebrew/bin, else at
// /usr/local/bin. VideoError "FFmpeg not found. Please install FFmpeg." / "FFprobe not found.
// Please install FFmpeg." when there is none.
std::string get_ffmpeg_path();
std::string get_ffprobe_path();

// The video information record, keys in this order: "duration" (seconds, 0.0 when unknown),
// "size_bytes" (0 when unknown), "format" (ffprobe's format name list, "" when unknown), then for
// each stream in order, a later one of a kind replacing the earlier one's values: a video stream
// sets "width", "height", "video_codec" and "fps" (its frame rate fraction divided out; 0.0 when
// the denominator is 0), an audio stream "audio_codec", "audio_channels" and "sample_rate" (text).
// VideoError "FFprobe failed: <error output>" when ffprobe fails.
Json get_video_info(const std::string& video_path);

// Joins the clips in order. One clip is copied (content and permissions). Without a transition
// (absent or empty) the clips are joined through a concat list: streams copied when every clip's
// streams match, else (or when copying fails) re-encoded; "FFmpeg concat failed: ...". With
// "crossfade" every clip (each needs video and audio) overlaps the next by `transition_duration`
// seconds (above 0, at most kMaxTransitionSeconds): "FFmpeg crossfade failed: ...". With "fade"
// each clip fades out at its end and the next fades in, then they are joined as without a
// transition: "FFmpeg fade failed: ..." when a clip cannot be faded. Any other transition:
// VideoError "Unknown transition: <name>. Available: ['crossfade', 'fade']". "No video paths
// provided" for an empty list.
std::string stitch_videos(const std::vector<std::string>& video_paths, const std::string& output_path,
                          const std::optional<std::string>& transition = std::nullopt,
                          double transition_duration = 0.5);

// Cuts from `start_time` for `duration`, or up to `end_time` (not before the start), trying a
// stream copy first and re-encoding when that fails: "FFmpeg trim failed: ...".
std::string trim_video(const std::string& input_path, const std::string& output_path,
                       std::optional<double> start_time = std::nullopt, std::optional<double> end_time = std::nullopt,
                       std::optional<double> duration = std::nullopt);

// Puts the audio file's sound under the video: replacing the video's own sound (`replace`), or
// mixed into it (the video then needs a sound of its own), at `volume` (0 to kMaxVolume), starting
// `audio_start` seconds in (mix only), faded in and out over the given seconds: "FFmpeg add audio
// failed: ...". Reads the video's duration first.
std::string add_audio(const std::string& video_path, const std::string& audio_path, const std::string& output_path,
                      bool replace = false, double volume = 1.0, double audio_start = 0, double fade_in = 0,
                      double fade_out = 0);

// Plays the video `speed` times as fast (kMinSpeed to kMaxSpeed), sound included: "FFmpeg speed
// change failed: ...".
std::string change_speed(const std::string& input_path, const std::string& output_path, double speed = 1.0);

// Scales to `width` or `height` (the other side following the picture), or fits the picture
// centred into both; a preset of the table (720p, 1080p, 4k, square, vertical, youtube, instagram,
// tiktok; any letter case) replaces both, an unknown one is ignored. Zero means not given; sizes at
// most kMaxFrameSide. "Must specify width, height, or preset" without any; "FFmpeg resize failed:
// ...".
std::string resize_video(const std::string& input_path, const std::string& output_path,
                         std::optional<std::int64_t> width = std::nullopt,
                         std::optional<std::int64_t> height = std::nullopt,
                         const std::optional<std::string>& preset = std::nullopt);

// Draws `text` (UTF-8, shown exactly as given: never expanded nor read as filter syntax) at the
// position of the table (center, top, bottom, top-left, top-right, bottom-left, bottom-right; any
// other value is center), in `font_size` (1 to kMaxFontSize) and `font_color`, on a box of
// `bg_color` unless that is absent or empty, from `start_time` for `duration` seconds (to the end
// when absent or 0). Colours are a name or #RRGGBB[AA] / 0xRRGGBB[AA], optionally "@" and an
// opacity. "FFmpeg text overlay failed: ...".
std::string add_text_overlay(const std::string& input_path, const std::string& output_path, const std::string& text,
                             const std::string& position = "center", std::int64_t font_size = 48,
                             const std::string& font_color = "white",
                             const std::optional<std::string>& bg_color = std::string("black@0.5"),
                             double start_time = 0, std::optional<double> duration = std::nullopt);

// The named parameters of apply_filter: blur `strength` (0 to 100, default 5); brightness
// `value` (-1 to 1, default 0.1), contrast `value` (-1000 to 1000, default 1.2), saturation
// `value` (0 to 3, default 1.5).
struct FilterOptions {
    std::optional<double> strength;
    std::optional<double> value;
};

// Applies one of the filters blur, sharpen, grayscale, sepia, brightness, contrast, saturation,
// vintage, vignette, mirror, flip, reverse (exact names): VideoError "Unknown filter: <name>.
// Available: ['blur', ...]" for any other name; "FFmpeg filter failed: ...".
std::string apply_filter(const std::string& input_path, const std::string& output_path, const std::string& filter_name,
                         const FilterOptions& options = {});

// Writes the sound as "mp3", "aac" or "wav" (any other format: mp3): "FFmpeg extract audio
// failed: ...".
std::string extract_audio(const std::string& input_path, const std::string& output_path,
                          const std::string& format = "mp3");

// An endlessly looping GIF of `duration` seconds from `start_time`, `width` pixels wide (1 to
// kMaxFrameSide) at `fps` frames a second (1 to kMaxGifFps): "FFmpeg GIF creation failed: ...".
std::string create_gif(const std::string& input_path, const std::string& output_path, double start_time = 0,
                       double duration = 5, std::int64_t width = 480, std::int64_t fps = 15);

// Runs an operation by its short name ("get_info", "stitch", "trim", "add_audio", "speed",
// "resize", "text", "filter", "extract_audio", "gif") with its arguments by name from `args` (the
// operations' parameter names; absent ones take the defaults). Answers {"success": true, "info"}
// for get_info, {"success": true, "output_path"} for the others; throws the operation's own
// failure (VideoError, or std::system_error for a file that cannot be made), VideoError for an
// argument of the wrong kind or an unknown name ("Unknown tool: <name>. Available: [...]").
// Every argument is read and checked before any program runs.
Json call_video_tool(const std::string& tool_name, const Json& args);

}  // namespace irvo::services
