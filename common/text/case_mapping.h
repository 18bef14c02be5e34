#pragma once

// Case mapping (ICU, locale-independent).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace irvo {

// Full Unicode case mappings as str.lower() / str.upper(): "ß" upper is "SS", "İ" lower is
// "i̇" (i + U+0307), final sigma handled. Malformed bytes are kept as they are.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// to_lower(text) a piece at a time, for a search of ASCII phrases in a large text without its
// whole lower-case copy: `visit` gets each piece (until it answers false), which begins with the
// last `overlap` bytes of the piece before, so a phrase of up to overlap + 1 bytes found in the
// whole lower-cased text is found whole in one piece. Pieces are cut before an ASCII byte, so
// their ASCII bytes are the whole text's; only a sigma at a cut may take the other lower-case
// form.
void for_each_lowered_piece(std::string_view text, std::size_t overlap,
                            const std::function<bool(std::string_view)>& visit);

// str.title(): a cased character that follows an uncased one (or begins the text) takes its
// title-case form, every other cased character its lower-case form.
std::string title_case(std::string_view text);

}  // namespace irvo
