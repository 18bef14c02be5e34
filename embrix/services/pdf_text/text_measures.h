#pragma once

// One pass over a text that counts what the quality score needs.

#include <cstddef>
#include <string_view>

namespace irvo::services {

struct TextMeasures {
    std::size_t chars = 0;      // code points (a byte that is not UTF-8 counts as one)
    std::size_t printable = 0;  // U+0020 and above, line feed, tab
    std::size_t digits = 0;     // Unicode decimal and other digits
    std::size_t words = 0;      // maximal runs of three or more ASCII letters
};

TextMeasures measure_text(std::string_view text);

}  // namespace irvo::services
