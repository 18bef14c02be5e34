#include "tarvel/knowledge/knowledge.h"
#include "common/text/text.h"

namespace irvo::knowledge {

std::vector<memory::Embedding> _embed_texts_local(const std::vector<std::string>& texts, std::size_t* missing) {
    std::vector<memory::Embedding> embeddings;
    embeddings.reserve(texts.size());
    std::size_t without_vector = 0;
    for (const std::string& text : texts) {
        memory::Embedding vector = memory::get_embedding_for_text(text);
        // Stored as it is only when it fits the column: its width, and numbers single precision holds.
        if (vector.size() != memory::EMBEDDING_DIMENSIONS || !memory::fits_single_precision(vector)) {
            // A blank text is never sent, so only a text with something in it counts as missing.
            if (!trim(text).empty()) {
                ++without_vector;
            }
            vector.assign(memory::EMBEDDING_DIMENSIONS, 0.0);
        }
        embeddings.push_back(std::move(vector));
    }
    if (missing != nullptr) {
        *missing = without_vector;
    }
    return embeddings;
}

}  // namespace irvo::knowledge
