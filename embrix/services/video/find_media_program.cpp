/*
 * Finds a program's path through which() first, then in two fixed folders, and throws the caller's
 * message if neither has it.
 */
#include <unistd.h>

#include "common/process/process.h"
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

std::string find_media_program(const std::string& name, const std::string& missing_message) {
    std::string found = which(name);
    if (!found.empty()) {
        return found;
    }
    // Order matters: the first folder holding an executable of that name wins.
    for (const std::string folder : {"/opt/homebrew/bin/", "/usr/local/bin/"}) {
        const std::string candidate = folder + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw VideoError(missing_message);
}

}  // namespace irvo::services::video
