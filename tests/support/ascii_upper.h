#pragma once

#include <string>
#include <string_view>

namespace irvo::test {

// `text` with the ASCII letters a to z in capitals and every other byte as it was: the capital
// form of a listed word, with none of the Unicode case rules the code under test applies.
inline std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace irvo::test
