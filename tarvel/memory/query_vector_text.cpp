#include <array>
#include <charconv>
#include <stdexcept>

#include "tarvel/memory/recall_text.h"

namespace irvo::memory {

std::string query_vector_text(const Embedding& vector) {
    std::string text = "[";
    // Wide enough for the largest double in fixed notation (309 digits, sign, point, decimals).
    std::array<char, 400> buffer{};
    for (std::size_t i = 0; i < vector.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        const auto [end, error] =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), vector[i], std::chars_format::fixed, 8);
        if (error != std::errc()) {
            throw std::invalid_argument("query vector holds a number that cannot be written");
        }
        text.append(buffer.data(), end);
    }
    text += ']';
    return text;
}

}  // namespace irvo::memory
