#include "common/text/unseen_characters.h"

#include <unicode/uchar.h>

#include "common/text/code_points.h"

namespace irvo {

std::string controls_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;  // where in `text` the next piece starts
    for_each_shown_piece(text, [&](std::string_view piece, bool escape) {
        if (!escape) {
            out += piece;
            pos += piece.size();
            return;
        }
        // An escape stands for one character: the escape for a control, the character itself for
        // any other.
        const std::size_t start = pos;
        const char32_t cp = next_code_point(text, pos);
        if (u_charType(static_cast<UChar32>(cp)) == U_CONTROL_CHAR) {
            out += piece;
        } else {
            out += text.substr(start, pos - start);
        }
    });
    return out;
}

}  // namespace irvo
