/*
 * Compares the lower-cased extension with each entry of video_audio_exts, so upper-case spellings
 * match as well.
 */
#include "backend/projects/projects.h"
#include "common/text/text.h"

namespace irvo::projects {

bool is_video_audio_ext(std::string_view extension) {
    const std::string lower = to_lower(extension);
    for (const std::string_view known : video_audio_exts) {
        if (lower == known) return true;
    }
    return false;
}

}  // namespace irvo::projects
