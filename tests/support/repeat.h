#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace irvo::test {

// `unit` written `times` times in a row.
inline std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

// `unit` written as often as it takes to fill at least `bytes` bytes.
inline std::string repeat_to_size(std::string_view unit, std::size_t bytes) {
    return unit.empty() ? std::string() : repeat(unit, (bytes + unit.size() - 1) / unit.size());
}

}  // namespace irvo::test
