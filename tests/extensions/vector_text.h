#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <vector>

namespace irvo::test {

// The `vector` text of the floats, each written so that it reads back as the same float.
inline std::string exact_vector_text(const std::vector<float>& values) {
    std::string text = "[";
    char buffer[32];
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, values[i]).ptr;
        text += (i == 0 ? "" : ",") + std::string(buffer, end);
    }
    return text + "]";
}

}  // namespace irvo::test
