/*
 * Runs ffprobe on one file and returns its format and stream details as a JSON object. A failed
 * run, unparsable output and a result of another JSON type all throw VideoError, so callers may
 * look up keys directly, though a given key may still be absent.
 */
#include "common/text/utf8_decode.h"
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {
namespace {

constexpr std::size_t kProbeOutputCap = 16 * 1024 * 1024;

}  // namespace

Json probe_media(const std::string& absolute_path) {
    ProcessSpec spec;
    spec.argv = {get_ffprobe_path(),
                 "-v",
                 "error",
                 "-print_format",
                 "json",
                 "-show_format",
                 "-show_streams",
                 "-protocol_whitelist",
                 "file",
                 "file:" + absolute_path};
    // The limit is fixed, unlike that of an encode, because the media's length is not known until
    // this run has finished.
    spec.timeout = std::chrono::seconds(kMediaProbeTimeoutSeconds);
    spec.output_cap = kProbeOutputCap;
    const MediaRun run = run_media_program(std::move(spec));
    if (!run.ok) {
        throw VideoError("FFprobe failed: " + run.error);
    }
    // Tags may hold any bytes; only the numbers and names are read.
    const std::optional<Json> parsed = try_parse_json(decode_utf8_replace(run.stdout_text));
    // Valid JSON such as an array is refused too, since callers look members up by name.
    if (!parsed || !parsed->is_object()) {
        throw VideoError("FFprobe failed: its output is not a JSON object");
    }
    return *parsed;
}

}  // namespace irvo::services::video
