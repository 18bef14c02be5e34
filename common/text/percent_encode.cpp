/*
 * Percent-encodes text byte by byte, so a multi-byte UTF-8 character becomes several escapes: "é"
 * (C3 A9) gives "%C3%A9".
 */
#include "common/text/percent_encode.h"

namespace irvo {

std::string percent_encode(std::string_view text, std::string_view safe) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that the shift below gives an index from 0 to 15.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || c == '_' || c == '.' || c == '-' || c == '~';
        // Bytes from 0x80 are escaped even when `safe` lists them.
        if (unreserved || (byte < 0x80 && safe.find(c) != std::string_view::npos)) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace irvo
