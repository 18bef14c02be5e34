/*
 * Writes an embedding as text, and throws when it holds a number that has no written form.
 */
#include <stdexcept>

#include "tarvel/knowledge/knowledge_internal.h"

namespace irvo::knowledge {

std::string embedding_vector_text(const memory::Embedding& vector) {
    std::optional<std::string> text = memory::float_vector_text(vector);
    if (!text) throw std::invalid_argument("embedding holds a number that cannot be written");
    return std::move(*text);
}

}  // namespace irvo::knowledge
