/*
 * Checks and decodes UTF-8 in a forward scan that leaps over ASCII runs and valid sequences and
 * halts where utf8_sequence_length answers 0. The strict decoder turns the first such offset into
 * an exception, while the replacing and ignoring decoders share one loop and differ just in what
 * they append for a bad stretch. Both the exception text and that loop measure the stretch with
 * maximal_subpart, so they agree on how many bytes one error covers.
 */
#include "common/text/utf8_decode.h"
#include "common/text/code_points.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace irvo {

namespace {

bool in_range(unsigned char c, unsigned char lo, unsigned char hi) {
    return c >= lo && c <= hi;
}

// Number of bytes at `pos` that form the longest valid prefix of a UTF-8 sequence (the
// "maximal subpart" replaced by one U+FFFD), at least 1. Only called where
// utf8_sequence_length is 0.
std::size_t maximal_subpart(std::string_view bytes, std::size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + pos;
    const std::size_t left = bytes.size() - pos;
    const unsigned char c = p[0];
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (in_range(c, 0xC2, 0xDF)) {
        need = 2;
    } else if (in_range(c, 0xE0, 0xEF)) {
        need = 3;
        // Four lead bytes narrow the range of the second byte: E0 and F0 to shut out overlong
        // forms, ED to shut out surrogates, F4 to stay within U+10FFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (in_range(c, 0xF0, 0xF4)) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t taken = 1;
    // For E2 82 41 this gives 2: E2 needs three bytes, 82 fits, 41 is no continuation byte and is
    // left to be read again as a character of its own.
    for (; taken < need && taken < left; ++taken) {
        const unsigned char b = p[taken];
        const bool ok = taken == 1 ? in_range(b, lo, hi) : in_range(b, 0x80, 0xBF);
        if (!ok) break;
    }
    return taken;
}

std::string describe(std::string_view bytes, std::size_t pos) {
    const auto c = static_cast<unsigned char>(bytes[pos]);
    const std::size_t sub = maximal_subpart(bytes, pos);
    const bool is_lead = in_range(c, 0xC2, 0xF4);
    // A lead byte whose usable bytes reach the end of the input counts as cut off: E2 82 at the
    // end is an unexpected end, E2 followed by 41 an invalid continuation.
    const char* reason = !is_lead                    ? "invalid start byte"
                         : pos + sub >= bytes.size() ? "unexpected end of data"
                                                     : "invalid continuation byte";
    char buf[160];
    if (sub > 1) {
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode bytes in position %zu-%zu: %s", pos, pos + sub - 1,
                      reason);
    } else {
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                      static_cast<unsigned>(c), pos, reason);
    }
    return buf;
}

template <typename OnInvalid>
std::string decode_with(std::string_view bytes, OnInvalid on_invalid) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    std::size_t valid_start = 0;
    while ((pos = ascii_run_end(bytes, pos)) < bytes.size()) {
        const std::size_t len = utf8_sequence_length(bytes, pos);
        if (len != 0) {
            pos += len;
            continue;
        }
        // Valid bytes are copied in one piece, when an error or the end is reached; valid_start
        // marks the first byte not yet dealt with.
        out.append(bytes.substr(valid_start, pos - valid_start));
        const std::size_t sub = maximal_subpart(bytes, pos);
        on_invalid(out);
        // At least 1, so the loop always moves on.
        pos += sub;
        valid_start = pos;
    }
    out.append(bytes.substr(valid_start));
    return out;
}

}  // namespace

std::size_t find_invalid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while ((pos = ascii_run_end(bytes, pos)) < bytes.size()) {
        const std::size_t len = utf8_sequence_length(bytes, pos);
        if (len == 0) return pos;
        pos += len;
    }
    return std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) {
    return find_invalid_utf8(bytes) == std::string_view::npos;
}

std::string decode_utf8_strict(std::string_view bytes) {
    const std::size_t bad = find_invalid_utf8(bytes);
    if (bad == std::string_view::npos) return std::string(bytes);
    throw Utf8Error(describe(bytes, bad));
}

std::string decode_utf8_replace(std::string_view bytes) {
    return decode_with(bytes, [](std::string& out) { out += "\xEF\xBF\xBD"; });
}

std::string decode_utf8_ignore(std::string_view bytes) {
    return decode_with(bytes, [](std::string&) {});
}

}  // namespace irvo
