/*
 * Writes a vector as bracketed, comma-separated text in single precision, such as [0.5,-2], or
 * gives nothing when a number does not fit a float.
 */
#include <charconv>

#include "tarvel/memory/memory.h"

namespace irvo::memory {

std::optional<std::string> float_vector_text(const Embedding& vector) {
    // Must come before the casts below: converting a double beyond float's range is undefined
    // behaviour.
    if (!fits_single_precision(vector)) return std::nullopt;
    std::string text = "[";
    text.reserve(vector.size() * 12 + 2);
    char buffer[32];
    for (std::size_t i = 0; i < vector.size(); ++i) {
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(vector[i]));
        if (error != std::errc()) return std::nullopt;
        if (i > 0) text += ',';
        text.append(buffer, end);
    }
    return text + "]";
}

}  // namespace irvo::memory
