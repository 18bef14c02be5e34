/*
 * Decodes a quoted name in one pass, from the opening quote to the first unescaped closing one.
 * Any unknown or cut-off escape, or a missing closing quote, gives nullopt, and `consumed` is then
 * left as it was.
 */
#include "tarvel/codeedit/workspace_diff.h"

namespace irvo::codeedit {

std::optional<std::string> unquote_c_style(std::string_view text, std::size_t& consumed) {
    if (!text.starts_with('"')) return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Counts both quotes and the escapes as written: for "ab" in quotes it is 4, though
            // two characters come out.
            consumed = i + 1;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'v':
                out += '\v';
                break;
            default: {
                // Three octal digits: one byte.
                if (i + 2 >= text.size()) return std::nullopt;
                int value = 0;
                for (int k = 0; k < 3; ++k) {
                    const char digit = text[i + k];
                    if (digit < '0' || digit > '7') return std::nullopt;
                    // For \303 the value runs 3, 24, 195, the byte 0xC3; a UTF-8 character takes
                    // one escape for each of its bytes.
                    value = value * 8 + (digit - '0');
                }
                // Three digits reach 511, but a byte ends at \377; \400 is 256 and is refused.
                if (value > 0xFF) return std::nullopt;
                out += static_cast<char>(value);
                // Leaves i on the last digit; the loop's own ++i steps past it.
                i += 2;
            }
        }
    }
    return std::nullopt;
}

}  // namespace irvo::codeedit
