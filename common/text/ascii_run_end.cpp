/*
 * Finds where a run of ASCII bytes ends, testing eight bytes at a time and finishing byte by byte.
 */
#include <cstdint>
#include <cstring>

#include "common/text/code_points.h"

namespace irvo {

std::size_t ascii_run_end(std::string_view text, std::size_t pos) noexcept {
    while (pos + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + pos, 8);
        // A byte from 0x80 up has its top bit set; the byte loop below then finds which of the
        // eight it is.
        if (word & 0x8080808080808080ull) break;
        pos += 8;
    }
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    return pos;
}

}  // namespace irvo
