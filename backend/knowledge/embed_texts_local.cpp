#include <cfloat>
#include <cmath>

#include "backend/knowledge/knowledge.h"

namespace irvo::knowledge {
namespace {

// Whether a received vector can be stored as it is: the column's width, and numbers that a
// single-precision column holds.
bool storable(const memory::Embedding& vector) {
    if (vector.size() != memory::EMBEDDING_DIMENSIONS) {
        return false;
    }
    for (const double value : vector) {
        if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<memory::Embedding> _embed_texts_local(const std::vector<std::string>& texts) {
    std::vector<memory::Embedding> embeddings;
    embeddings.reserve(texts.size());
    for (const std::string& text : texts) {
        memory::Embedding vector = memory::get_embedding_for_text(text);
        if (!storable(vector)) {
            vector.assign(memory::EMBEDDING_DIMENSIONS, 0.0);
        }
        embeddings.push_back(std::move(vector));
    }
    return embeddings;
}

}  // namespace irvo::knowledge
