/*
 * Recognises PNG, JPEG, GIF and WebP images by their leading bytes alone, with no file name
 * consulted, and answers an empty string for anything else, empty input included.
 */
#include <string_view>

#include "tarvel/projects/projects.h"

namespace irvo::projects {

std::string_view image_media_type(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (bytes.starts_with("\x89PNG\r\n\x1A\n"sv)) return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return "image/gif";
    // WebP needs two checks, as "RIFF" also opens other formats such as WAV; the size is tested
    // first because substr throws when its start lies beyond the end.
    if (bytes.size() >= kImageSignatureBytes && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) {
        return "image/webp";
    }
    return "";
}

}  // namespace irvo::projects
