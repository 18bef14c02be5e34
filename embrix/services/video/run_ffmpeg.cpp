/*
 * Puts the shared ffmpeg flags before the caller's arguments and runs the command through
 * run_media_program.
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

MediaRun run_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args, double media_seconds) {
    ProcessSpec spec;
    // StagedOutput has already created its file, so without -y ffmpeg would refuse to write it.
    spec.argv = {ffmpeg, "-y", "-nostdin", "-hide_banner", "-nostats", "-loglevel", "error"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.timeout = media_run_timeout(media_seconds);
    spec.output_cap = kMediaErrorTailBytes;
    spec.keep_output_tail = true;
    return run_media_program(std::move(spec));
}

}  // namespace irvo::services::video
