#include <filesystem>

#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

std::string absolute_media_path(std::string_view name, const std::string& path) {
    if (path.empty()) {
        throw VideoError(std::string(name) + " is empty");
    }
    // A line break would start a new line of a concat list; NUL cannot reach a program at all.
    if (path.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) {
        throw VideoError(std::string(name) + " must not hold a line break or NUL");
    }
    return std::filesystem::absolute(path).string();
}

}  // namespace irvo::services::video
