/*
 * Prints an embedding as bracketed, comma-joined numbers, or gives nullopt as soon as one number
 * has no finite single-precision form.
 */
#include <cfloat>
#include <charconv>
#include <cmath>

#include "backend/memory/memory.h"

namespace irvo::memory {

std::optional<std::string> float_vector_text(const Embedding& vector) {
    std::string text = "[";
    text.reserve(vector.size() * 12 + 2);
    char buffer[32];
    for (std::size_t i = 0; i < vector.size(); ++i) {
        // Tested before the cast, since a finite value such as 1e39 lies outside float's range.
        if (!std::isfinite(vector[i]) || std::fabs(vector[i]) > FLT_MAX) return std::nullopt;
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(vector[i]));
        if (error != std::errc()) return std::nullopt;
        if (i > 0) text += ',';
        text.append(buffer, end);
    }
    return text + "]";
}

}  // namespace irvo::memory
