#include "tarvel/memory/memory.h"

namespace irvo::memory {

Embedding SharedQueryEmbedding::get(std::string_view text) {
    if (!vector_.empty() && text == text_) {
        return vector_;
    }
    Embedding vector = get_embedding_for_text(text);
    if (!vector.empty()) {
        text_.assign(text);
        vector_ = vector;
    }
    return vector;
}

}  // namespace irvo::memory
