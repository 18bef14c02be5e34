/*
 * Builds a pattern that matches a given text literally, escaping only the bytes listed as special.
 */
#include "common/regex/uncalled/uncalled.h"

namespace irvo {

std::string regex_escape(std::string_view text) {
    static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        // Bytes of multi-byte UTF-8 characters are not in the list, so they pass through
        // unchanged.
        if (kSpecial.find(c) != std::string_view::npos) {
            // Control characters are written as "\xNN" so the pattern stays readable.
            if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\x";
                // High nibble first: a tab (0x09) comes out as "\x09".
                out.push_back(kHex[(c >> 4) & 0xF]);
                out.push_back(kHex[c & 0xF]);
                continue;
            }
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace irvo
