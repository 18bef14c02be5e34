/*
 * Writes the list text for ffmpeg's concat demuxer, one quoted file: entry per clip, in playing
 * order.
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

std::string concat_list(const std::vector<std::string>& clips) {
    std::string list;
    for (const std::string& clip : clips) {
        list += "file '";
        for (const char c : "file:" + clip) {
            // A quote is closed, escaped and reopened: it's becomes it'\''s.
            list += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        list += "'\n";
    }
    return list;
}

}  // namespace irvo::services::video
