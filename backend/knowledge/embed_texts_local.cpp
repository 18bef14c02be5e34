#include "backend/knowledge/knowledge.h"

namespace irvo::knowledge {

std::vector<memory::Embedding> _embed_texts_local(const std::vector<std::string>& texts) {
    std::vector<memory::Embedding> embeddings;
    embeddings.reserve(texts.size());
    for (const std::string& text : texts) {
        memory::Embedding vector = memory::get_embedding_for_text(text);
        // Stored as it is only when it fits the column: its width, and numbers single precision holds.
        if (vector.size() != memory::EMBEDDING_DIMENSIONS || !memory::fits_single_precision(vector)) {
            vector.assign(memory::EMBEDDING_DIMENSIONS, 0.0);
        }
        embeddings.push_back(std::move(vector));
    }
    return embeddings;
}

}  // namespace irvo::knowledge
