#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {
namespace {

std::string backslash_before(std::string_view text, std::string_view specials) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (specials.find(c) != std::string_view::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

}  // namespace

std::string escape_filter_value(std::string_view value) {
    // The option level first, then the graph level around it.
    return backslash_before(backslash_before(value, "\\':"), "\\'[],;");
}

}  // namespace irvo::services::video
