/*
 * Recognises picture bytes by their opening signature alone (JPEG, PNG, GIF or WebP); nothing
 * after the signature is checked.
 */
#include "tarvel/filetools/image_relay_internal.h"

namespace irvo::filetools {

bool is_image_bytes(std::string_view bytes) {
    using namespace std::string_view_literals;
    return bytes.starts_with("\xFF\xD8\xFF"sv) || bytes.starts_with("\x89PNG\r\n\x1A\n"sv) ||
           bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv) ||
           (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv);
}

}  // namespace irvo::filetools
