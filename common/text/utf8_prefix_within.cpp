#include "common/text/code_points.h"

namespace irvo {

std::string_view utf8_prefix_within(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t end = max_bytes;
    // Back over continuation bytes to the start of the character that the limit cuts.
    for (int step = 0; end > 0 && step < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++step) {
        --end;
    }
    return text.substr(0, end);
}

}  // namespace irvo
