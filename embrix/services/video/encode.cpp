/*
 * Runs one ffmpeg command against a staged output and commits it only on success. The arguments
 * come from a callback because the path to write to is known only after staging.
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

void encode(const std::string& ffmpeg, std::string_view failure_prefix, const std::string& output_path,
            const std::vector<std::string>& inputs, double media_seconds,
            const std::function<std::vector<std::string>(const std::string& output_arg)>& args) {
    StagedOutput output(output_path, inputs);
    const MediaRun run = run_ffmpeg(ffmpeg, args(output.arg()), media_seconds);
    if (!run.ok) {
        throw VideoError(std::string(failure_prefix) + run.error);
    }
    output.commit();
}

}  // namespace irvo::services::video
