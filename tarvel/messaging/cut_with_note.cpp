#include "tarvel/messaging/email_approval_internal.h"
#include "common/text/code_points.h"

namespace irvo::messaging {

std::string cut_with_note(std::string_view text, std::size_t most) {
    if (telegram_length(text) <= most) return std::string(text);
    const std::size_t characters = cp_length(text);
    // The note's length depends on how much is left out: the shortest note that fits is looked
    // for from the longest, its number of digits at most that of the whole text's length.
    const std::string longest_note = "… (" + std::to_string(characters) + " more characters not shown)";
    const std::size_t note = telegram_length(longest_note);
    const std::size_t room = most > note ? most - note : 0;
    std::size_t kept = 0;
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t unit = next_code_point(text, pos) > 0xFFFF ? 2 : 1;
        if (units + unit > room) break;
        units += unit;
        ++kept;
    }
    return cp_prefix(text, kept) + "… (" + std::to_string(characters - kept) + " more characters not shown)";
}

}  // namespace irvo::messaging
