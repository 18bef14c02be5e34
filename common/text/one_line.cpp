#include "common/text/lines.h"

namespace irvo {
namespace {

// The length of the line break that starts at `at` (the breaks of splitlines: "\n", "\r", "\v",
// "\f", U+001C to U+001E, U+0085, U+2028, U+2029), 0 when none starts there.
std::size_t line_break_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned char c = byte(at);
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e)) return 1;
    if (c == 0xc2 && byte(at + 1) == 0x85) return 2;
    if (c == 0xe2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xa8 || byte(at + 2) == 0xa9)) return 3;
    return 0;
}

// The length of the other control character that starts at `at` (C0, DEL, C1), 0 when none does.
std::size_t control_at(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7f) return 1;
    if (c == 0xc2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

// Whether a break or another control character starts at `at` (the bytes one_line does not keep).
// Printable ASCII and every byte from 0x80 that cannot start U+0085, a C1 control, U+2028 or
// U+2029 are answered at once.
bool replaced_at(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if ((c >= 0x20 && c < 0x7f) || (c >= 0x80 && c != 0xc2 && c != 0xe2)) return false;
    return line_break_at(text, at) != 0 || control_at(text, at) != 0;
}

}  // namespace

void for_each_one_line_piece(std::string_view text, const std::function<void(std::string_view)>& piece) {
    bool in_break = false;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t length = line_break_at(text, i)) {
            in_break = true;
            i += length;
            continue;
        }
        if (in_break) {
            const char c = text[i];
            if (c == '\t' || c == ' ') {
                ++i;
                continue;
            }
            piece(" ");
            in_break = false;
        }
        if (const std::size_t length = control_at(text, i)) {
            piece(" ");
            i += length;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && !replaced_at(text, end)) {
            ++end;
        }
        piece(text.substr(i, end - i));
        i = end;
    }
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_one_line_piece(text, [&out](std::string_view piece) { out += piece; });
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

}  // namespace irvo
