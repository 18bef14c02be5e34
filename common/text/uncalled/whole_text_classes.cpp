/*
 * Applies one-character class tests to whole strings, through a shared loop that stops at the
 * first failure.
 */
#include "common/text/uncalled/uncalled.h"

#include "common/text/char_classes.h"
#include "common/text/code_points.h"

namespace irvo {

namespace {

template <typename Pred>
bool all_of_text(std::string_view text, Pred pred) {
    if (text.empty()) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Malformed bytes fail here, before they could be decoded and tested.
        if (utf8_sequence_length(text, pos) == 0) return false;
        // next_code_point also moves `pos` past the character, which drives the loop.
        if (!pred(next_code_point(text, pos))) return false;
    }
    return true;
}

}  // namespace

bool is_decimal(std::string_view text) {
    // The char32_t argument selects the one-character overload, so this does not recurse.
    return all_of_text(text, [](char32_t cp) { return is_decimal(cp); });
}

bool is_digit(std::string_view text) {
    return all_of_text(text, [](char32_t cp) { return is_digit(cp); });
}

bool is_alpha(std::string_view text) {
    return all_of_text(text, [](char32_t cp) { return is_alpha(cp); });
}

bool is_alnum(std::string_view text) {
    return all_of_text(text, [](char32_t cp) { return is_alnum(cp); });
}

}  // namespace irvo
