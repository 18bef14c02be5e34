#include "common/text/lines.h"

namespace irvo {

namespace {

// Length in bytes of the line break that starts at `pos`, or 0. Works on bytes: the breaks are
// ASCII controls, C2 85 (U+0085) and E2 80 A8/A9 (U+2028/U+2029), and no byte of these can stand
// inside another character's sequence, so a malformed byte is passed over as one unit, exactly as
// a walk by code points would.
std::size_t line_break_length(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char b = byte(pos);
    if (b < 0x80) {
        if (b == '\r') return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
        return (b >= 0x0A && b <= 0x0C) || (b >= 0x1C && b <= 0x1E) ? 1 : 0;
    }
    if (b == 0xC2) return pos + 1 < text.size() && byte(pos + 1) == 0x85 ? 2 : 0;
    if (b == 0xE2 && pos + 2 < text.size() && byte(pos + 1) == 0x80 &&
        (byte(pos + 2) == 0xA8 || byte(pos + 2) == 0xA9)) {
        return 3;
    }
    return 0;
}

// True for the bytes that line_break_length may find a break at.
bool may_start_line_break(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x0A && b <= 0x0D) || (b >= 0x1C && b <= 0x1E) || b == 0xC2 || b == 0xE2;
}

}  // namespace

std::vector<std::string> splitlines(std::string_view text, bool keepends) {
    std::vector<std::string> lines;
    std::size_t line_start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!may_start_line_break(text[pos])) {
            ++pos;
            continue;
        }
        const std::size_t length = line_break_length(text, pos);
        if (length == 0) {
            ++pos;
            continue;
        }
        lines.emplace_back(text.substr(line_start, (keepends ? pos + length : pos) - line_start));
        pos += length;
        line_start = pos;
    }
    if (line_start < text.size()) lines.emplace_back(text.substr(line_start));
    return lines;
}

std::string universal_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', from)) {
        out.append(text, from, cr - from);
        out.push_back('\n');
        from = cr + (cr + 1 < text.size() && text[cr + 1] == '\n' ? 2 : 1);
    }
    out.append(text, from, std::string_view::npos);
    return out;
}

}  // namespace irvo
