/*
 * Turns "#rrggbb" into three channels from 0 to 1; the length is tested before any digit is read.
 */
#include <stdexcept>
#include <string>

#include "common/text/char_classes.h"
#include "embrix/services/pdf/pdf_writer.h"

namespace irvo::pdf {

Colour Colour::hex(std::string_view text) {
    const auto digit = [&](char c) -> int {
        const int value = hex_value(c);
        if (value < 0) throw std::invalid_argument("not a colour: " + std::string(text));
        return value;
    };
    if (text.size() != 7 || text[0] != '#') {
        throw std::invalid_argument("not a colour: " + std::string(text));
    }
    // Two digits give 0 to 255, then a fraction: "80" is 8 * 16 + 0 = 128, about 0.502.
    const auto channel = [&](std::size_t at) { return (digit(text[at]) * 16 + digit(text[at + 1])) / 255.0; };
    return Colour{channel(1), channel(3), channel(5)};
}

}  // namespace irvo::pdf
