/*
 * Writes text as a quoted literal in the style of Python's repr(). It picks the quote first, then
 * decodes one code point at a time and either copies it or writes an escape.
 */
#include "common/text/code_points.h"
#include "common/text/py_repr.h"

#include <unicode/uchar.h>

#include <cstdio>

namespace irvo {

namespace {

// Python's str.isprintable() for one character.
bool is_printable(char32_t cp) {
    // Must come before the switch, where the space's own category counts as not printable; U+00A0
    // does end there and becomes "\xa0".
    if (cp == U' ') return true;
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp < 0x7F) return true;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

}  // namespace

std::string py_repr_text(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes only when they save escaping: it's gives "it's", but a text with both kinds
    // takes single quotes and escapes the single ones inside.
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back(quote);
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A malformed byte arrives as U+FFFD, which is printable, so it shows as that character
        // and not as an escape.
        const char32_t cp = next_code_point(text, pos);
        if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (is_printable(cp)) {
            append_utf8(out, cp);
        } else {
            // The longest escape, "\U" and eight digits, needs 11 bytes with its NUL.
            char buf[16];
            if (cp < 0x100) {
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            } else if (cp < 0x10000) {
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            } else {
                std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
            }
            out += buf;
        }
    }
    out.push_back(quote);
    return out;
}

}  // namespace irvo
