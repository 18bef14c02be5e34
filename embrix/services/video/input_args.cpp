/*
 * Builds ffmpeg's input arguments, where the file: prefix stops a colon in the path from being
 * read as a protocol.
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

std::vector<std::string> input_args(const std::string& absolute_path) {
    return {"-protocol_whitelist", "file", "-i", "file:" + absolute_path};
}

}  // namespace irvo::services::video
