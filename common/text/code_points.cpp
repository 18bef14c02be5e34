/*
 * Walks, measures, cuts and converts UTF-8 text without assuming that it is well formed.
 * utf8_sequence_length is the one judge of validity: it answers 0 for a malformed byte, and the
 * walks that call it then step a single byte, so counts, offsets and slices agree on what a
 * character is. next_code_point decodes on top of it, and append_utf8 encodes. The functions keep
 * no state; a position is a byte offset that the caller holds.
 */
#include "common/text/code_points.h"

#include <cstring>

namespace irvo {

namespace {

bool in_range(unsigned char c, unsigned char lo, unsigned char hi) {
    return c >= lo && c <= hi;
}

// Byte offset of every code point start plus the text's end, walking each malformed byte as
// one unit.
std::vector<std::size_t> code_point_offsets(std::string_view text) {
    std::vector<std::size_t> offsets;
    // One offset per byte plus the end is the most there can be, reached by pure ASCII.
    offsets.reserve(text.size() + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        offsets.push_back(pos);
        std::size_t len = utf8_sequence_length(text, pos);
        pos += len == 0 ? 1 : len;
    }
    // The end offset lets a slice stop after the last character, and makes the count of characters
    // offsets.size() - 1, which is 0 for an empty text.
    offsets.push_back(text.size());
    return offsets;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept {
    if (pos >= text.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    const std::size_t left = text.size() - pos;
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    // C0 and C1 could only start overlong forms of ASCII, and 80 to BF only continue a sequence,
    // so multi-byte leads begin at C2.
    if (in_range(c, 0xC2, 0xDF)) return left >= 2 && in_range(p[1], 0x80, 0xBF) ? 2 : 0;
    if (in_range(c, 0xE0, 0xEF)) {
        if (left < 3) return 0;
        // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
        // encode a surrogate, D800 to DFFF.
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return in_range(p[1], lo, hi) && in_range(p[2], 0x80, 0xBF) ? 3 : 0;
    }
    if (in_range(c, 0xF0, 0xF4)) {
        if (left < 4) return 0;
        // F0 needs 90 or more to rule out overlong forms, and F4 at most 8F to stay within
        // U+10FFFF.
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return in_range(p[1], lo, hi) && in_range(p[2], 0x80, 0xBF) && in_range(p[3], 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept {
    const std::size_t len = utf8_sequence_length(text, pos);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    switch (len) {
        case 1:
            pos += 1;
            return p[0];
        case 2:
            pos += 2;
            return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        case 3:
            pos += 3;
            // E2 82 AC gives 2 << 12 | 2 << 6 | 0x2C, which is U+20AC.
            return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        case 4:
            pos += 4;
            return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
                   (p[3] & 0x3F);
        default:
            // Stepping one byte even here is what lets loops over malformed text end.
            pos += 1;
            return U'\uFFFD';
    }
}

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u32string to_u32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(next_code_point(text, pos));
    return out;
}

std::size_t cp_length(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII (most of a long text) count a byte each.
        const std::size_t run_end = ascii_run_end(text, pos);
        count += run_end - pos;
        pos = run_end;
        // The run may have reached the end, where no further character is left to count.
        if (pos >= text.size()) break;
        const std::size_t len = utf8_sequence_length(text, pos);
        pos += len == 0 ? 1 : len;
        ++count;
    }
    return count;
}

std::size_t cp_byte_offset(std::string_view text, std::size_t cp_index) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < cp_index && pos < text.size(); ++i) {
        const std::size_t len = utf8_sequence_length(text, pos);
        pos += len == 0 ? 1 : len;
    }
    return pos;
}

std::string cp_prefix(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, cp_byte_offset(text, n)));
}

std::string cp_slice(std::string_view text, std::ptrdiff_t start, std::optional<std::ptrdiff_t> stop) {
    if (start >= 0 && (!stop || *stop >= 0)) {
        // Non-negative bounds need no total length: walk from the front only.
        const std::size_t begin = cp_byte_offset(text, static_cast<std::size_t>(start));
        if (!stop) return std::string(text.substr(begin));
        if (*stop <= start) return {};
        // The stop is measured onward from begin, so the characters before it are not walked
        // twice.
        const std::size_t end = begin + cp_byte_offset(text.substr(begin), static_cast<std::size_t>(*stop - start));
        return std::string(text.substr(begin, end - begin));
    }
    const std::vector<std::size_t> offsets = code_point_offsets(text);
    const auto length = static_cast<std::ptrdiff_t>(offsets.size() - 1);
    // For a length of 5, -2 becomes 3, -9 becomes -4 and then 0, and 8 becomes 5.
    auto clamp = [length](std::ptrdiff_t i) {
        if (i < 0) i += length;
        if (i < 0) return std::ptrdiff_t{0};
        return i > length ? length : i;
    };
    const std::ptrdiff_t b = clamp(start);
    const std::ptrdiff_t e = stop ? clamp(*stop) : length;
    if (e <= b) return {};
    return std::string(text.substr(offsets[b], offsets[e] - offsets[b]));
}

}  // namespace irvo
