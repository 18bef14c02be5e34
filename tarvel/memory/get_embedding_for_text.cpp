/*
 * Embeds a single text as a batch of one; an empty result means that cleaning left nothing to send
 * or that no vector came back.
 */
#include "tarvel/memory/memory.h"

namespace irvo::memory {

Embedding get_embedding_for_text(std::string_view text) {
    const std::string input = embedding_input_text(text);
    if (input.empty()) {
        return {};
    }
    std::vector<Embedding> vectors = call_cloud_embeddings({input});
    if (vectors.empty()) {
        return {};
    }
    return std::move(vectors.front());
}

}  // namespace irvo::memory
