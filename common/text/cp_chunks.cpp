/*
 * Cuts a text from the front, one cp_byte_offset measure at a time.
 */
#include "common/text/code_points.h"

namespace irvo {

std::vector<std::string> cp_chunks(std::string_view text, std::size_t size) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        // A size of 0 counts as 1, or the loop would never end.
        const std::size_t length = cp_byte_offset(text, size == 0 ? 1 : size);
        pieces.emplace_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return pieces;
}

}  // namespace irvo
