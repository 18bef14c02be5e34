#pragma once

// URL percent-encoding.

#include <string>
#include <string_view>

namespace irvo {

// URL percent-encoding of the bytes of `text` (Python's urllib.parse.quote): ASCII letters,
// digits, "_", ".", "-", "~" and the characters in `safe` stay; every other byte becomes "%"
// and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, std::string_view safe = "");

}  // namespace irvo
