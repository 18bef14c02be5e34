/*
 * Writes an embedding as bracketed, comma-separated text such as [0.5,-1,0.25], which ingestion
 * casts to a vector in SQL.
 */
#include <array>
#include <charconv>
#include <stdexcept>

#include "backend/knowledge/knowledge_internal.h"

namespace irvo::knowledge {

std::string embedding_vector_text(const memory::Embedding& vector) {
    std::string text = "[";
    text.reserve(vector.size() * 12 + 2);
    std::array<char, 64> buffer{};
    for (std::size_t i = 0; i < vector.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        // Without a precision, to_chars gives the shortest text that reads back as the same float,
        // whatever the locale: 0.1 becomes "0.1".
        const auto [end, error] =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<float>(vector[i]));
        if (error != std::errc()) {
            throw std::invalid_argument("embedding holds a number that cannot be written");
        }
        text.append(buffer.data(), end);
    }
    text += ']';
    return text;
}

}  // namespace irvo::knowledge
