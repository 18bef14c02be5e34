#pragma once

// Text files as Windows tools write them: UTF-16 bytes, with the byte-order mark first.

#include <string>
#include <string_view>

#include "common/text/code_points.h"

namespace irvo::test {

// The UTF-16 bytes of code units, little- or big-endian, after the byte-order mark when `mark`.
// The units are written as given, so a test can hold a surrogate without its partner.
inline std::string utf16_units(const std::u16string& units, bool big_endian, bool mark = true) {
    std::string bytes;
    const std::u16string all = mark ? u"\uFEFF" + units : units;
    for (const char16_t unit : all) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// The UTF-16 bytes of UTF-8 text, after the byte-order mark.
inline std::string utf16_text(std::string_view text, bool big_endian) {
    std::u16string units;
    for (const char32_t cp : to_u32(text)) {
        if (cp >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    return utf16_units(units, big_endian);
}

}  // namespace irvo::test
