#include <algorithm>

#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"

namespace irvo {

// One pass over the text that keeps only the code points shown and counts the others, so that a
// long text costs no copy of itself (same text as cutting one_line(text)).
std::string log_preview(std::string_view text, std::size_t max_chars) {
    std::string shown;
    std::size_t shown_chars = 0;
    std::size_t length = 0;
    // Blanks at the end so far: one_line drops them unless more text follows.
    std::size_t blanks = 0;
    const auto take = [&](std::string_view kept) {
        if (shown_chars < max_chars) {
            const std::size_t cut = cp_byte_offset(kept, max_chars - shown_chars);
            const std::size_t chars = cp_length(kept.substr(0, cut));
            shown.append(kept.substr(0, cut));
            shown_chars += chars;
            length += chars;
            kept.remove_prefix(cut);
        }
        length += cp_length(kept);
    };
    for_each_one_line_piece(text, [&](std::string_view piece) {
        const std::size_t last = piece.find_last_not_of(' ');
        if (last == std::string_view::npos) {
            blanks += piece.size();
            return;
        }
        // The blanks before more text are kept, each one character; only those shown are written.
        const std::size_t shown_blanks = shown_chars < max_chars ? std::min(blanks, max_chars - shown_chars) : 0;
        shown.append(shown_blanks, ' ');
        shown_chars += shown_blanks;
        length += blanks;
        take(piece.substr(0, last + 1));
        blanks = piece.size() - last - 1;
    });
    if (length <= max_chars) {
        return shown;
    }
    return shown + "... (" + std::to_string(length) + " chars)";
}

}  // namespace irvo
