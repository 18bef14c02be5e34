#pragma once

// Pieces shared by the video operations.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "common/process/process.h"
#include "embrix/services/video/video.h"

namespace irvo::services::video {

// The program `name` on PATH, else in /opt/homebrew/bin, else in /usr/local/bin; VideoError
// `missing_message` when there is none.
std::string find_media_program(const std::string& name, const std::string& missing_message);

// `value` when it is finite and within [min, max]; VideoError naming `name` otherwise.
double checked_number(std::string_view name, double value, double min, double max);
std::int64_t checked_whole(std::string_view name, std::int64_t value, std::int64_t min, std::int64_t max);

// `value` when it is a colour ffmpeg reads: a name of letters, or "#"/"0x" and 6 or 8 hexadecimal
// digits, optionally followed by "@" and an opacity (a decimal number or "0x" and 2 hexadecimal
// digits); VideoError naming `name` otherwise.
const std::string& checked_color(std::string_view name, const std::string& value);

// Escapes a value for a filter option without quotes, for both parsing levels of a filter graph:
// first "\", "'" and ":" get a backslash, then "\", "'", "[", "]", "," and ";".
std::string escape_filter_value(std::string_view value);

// The absolute form of a media path that a caller named (against the working folder, "." and
// ".." kept for the file system to resolve). VideoError naming `name` for an empty path or one
// holding a line break or NUL.
std::string absolute_media_path(std::string_view name, const std::string& path);

// The arguments that open one input: the file protocol only, the path as a "file:" URL.
std::vector<std::string> input_args(const std::string& absolute_path);

// Names in the form of the failure texts: "['a', 'b']".
std::string name_list(const std::vector<std::string_view>& names);

// The outcome of one program run.
struct MediaRun {
    bool ok = false;
    std::string stdout_text;
    // What went wrong: the tail of the error output, or why the program did not run or end.
    std::string error;
};

// Runs the program in one of the shared run slots (at most kMaxConcurrentMediaRuns at once).
// A run whose standard output passed its cap counts as failed.
MediaRun run_media_program(ProcessSpec spec);

// Runs ffmpeg with `args` after "-y -nostdin -hide_banner -nostats -loglevel error", with a
// time-out for `media_seconds` of input, in one of the shared run slots.
MediaRun run_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args, double media_seconds);

// The time-out of a run over `media_seconds` of input.
std::chrono::seconds media_run_timeout(double media_seconds);

// ffprobe's JSON description (format and streams) of the file at the absolute path. VideoError
// "FFprobe failed: <error output>" when ffprobe fails or says nothing readable.
Json probe_media(const std::string& absolute_path);

// The container's duration in a probe, in seconds; 0 when unknown or unreadable.
double probed_duration(const Json& probe) noexcept;

// The container's duration in seconds, 0 when unknown or unreadable; never throws.
double media_duration(const std::string& absolute_path) noexcept;

// VideoError when the output is one of the inputs (all absolute paths), links resolved.
void check_output_differs(const std::string& absolute_output, const std::vector<std::string>& absolute_inputs);

// The output of one operation, written under a temporary name in the output's folder (created
// here, exclusively) and renamed into place by commit(); removed when the object ends before.
class StagedOutput {
public:
    // VideoError when `output_path` is empty or names one of `inputs` (absolute paths), links
    // resolved; std::system_error when the temporary file cannot be created.
    StagedOutput(const std::string& output_path, const std::vector<std::string>& inputs);
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // The temporary file as an ffmpeg output argument.
    std::string arg() const;
    // Moves the temporary file onto the output path, replacing what is there.
    void commit();

private:
    std::string output_;
    std::string temp_;
    bool committed_ = false;
};

// One encoding step: runs ffmpeg with the arguments that `args` makes for the staged output's
// argument and commits the output; VideoError "<failure_prefix><error>" when the run fails.
void encode(const std::string& ffmpeg, std::string_view failure_prefix, const std::string& output_path,
            const std::vector<std::string>& inputs, double media_seconds,
            const std::function<std::vector<std::string>(const std::string& output_arg)>& args);

// Re-encodes the video of `input` (absolute) through one video filter with libx264 at preset
// "fast", the sound copied, into `output_path`; VideoError "<failure_prefix><error>".
void encode_video_filter(const std::string& ffmpeg, std::string_view failure_prefix, const std::string& input,
                         const std::string& output_path, const std::string& filter);

// Joins the clips (absolute paths) into `output_path`: through a concat list, streams copied,
// when all clips' streams match (re-encoded when the copy fails); else by normalized_join; a
// clip that cannot be probed leaves it to the concat list's re-encoding. VideoError "FFmpeg
// concat failed: ..." when the last way fails too.
void concat_join(const std::string& ffmpeg, const std::vector<std::string>& clips, const std::string& output_path);

// Joins clips whose streams differ (probes in the same order): every picture scaled into the
// first clip's frame, centred, at its frame rate; sound resampled alike, silence for clips
// without sound. VideoError "FFmpeg concat failed: ..." when the run fails.
void normalized_join(const std::string& ffmpeg, const std::vector<std::string>& clips, const std::vector<Json>& probes,
                     const std::string& output_path);

// The concat list for the clips: one line "file '<file: URL>'" each, a "'" written as "'\''".
std::string concat_list(const std::vector<std::string>& clips);

// The streams of a probed file in the form that must match for a stream-copy join.
std::string stream_signature(const Json& probe);

// The crossfade graph: every clip's video and sound overlap the next by the transition length
// (seconds), labelled vout<i>/aout<i> and vfinal/afinal for the last; clips' durations in order.
std::string crossfade_graph(const std::vector<double>& durations, double transition_duration);

// The chain of atempo steps for a speed: "atempo=2.0" while above 2, "atempo=0.5" while below
// 0.5, then the remainder.
std::string atempo_chain(double speed);

// The frame rate of a "num/den" text as a number (0 when the denominator is 0), or the text read
// as a number. VideoError when it is neither.
double parse_frame_rate(std::string_view text);

}  // namespace irvo::services::video
