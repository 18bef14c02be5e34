/*
 * Passes the extension unchanged to the index service, whose answer decides.
 */
#include "tarvel/projects/projects.h"

namespace irvo::projects {

bool is_video_audio_ext(std::string_view extension) { return services::is_media_extension(extension); }

}  // namespace irvo::projects
