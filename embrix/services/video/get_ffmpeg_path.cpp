/*
 * Looks ffmpeg up anew on each call; a failed search throws.
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services {

std::string get_ffmpeg_path() {
    return video::find_media_program("ffmpeg", "FFmpeg not found. Please install FFmpeg.");
}

}  // namespace irvo::services
