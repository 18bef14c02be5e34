/*
 * Formats names for messages: a and b give ['a', 'b'], and no names give []. Quotes inside a name
 * are not escaped.
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

std::string name_list(const std::vector<std::string_view>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += (i > 0 ? ", '" : "'") + std::string(names[i]) + "'";
    }
    return out + "]";
}

}  // namespace irvo::services::video
