#include "common/text/unseen_characters.h"

#include <unicode/uchar.h>

#include "common/text/code_points.h"

namespace irvo {

std::string bidi_controls_escaped(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        // next_code_point moves pos, so the start is kept to copy the character's own bytes as
        // they stand.
        const std::size_t start = pos;
        const char32_t cp = next_code_point(text, pos);
        // Every bidirectional control lies below U+10000: four digits write each.
        if (cp < 0x10000 && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_BIDI_CONTROL)) {
            out += "\\u";
            // Takes four bits at a time from the top: U+202E gives the digits 2, 0, 2, E.
            for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(cp >> shift) & 0xF];
        } else {
            out.append(text, start, pos - start);
        }
    }
    return out;
}

}  // namespace irvo
