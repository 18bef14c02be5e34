/*
 * Embeds texts in batches and returns one vector per text, in the order of the input. The batch
 * callback files each vector under its text's position; a pass afterwards replaces whatever cannot
 * be stored with zeros and counts the texts that were sent in vain.
 */
#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"

namespace irvo::knowledge {

std::vector<memory::Embedding> _embed_texts_local(const std::vector<std::string>& texts, std::size_t* missing,
                                                  const std::function<bool()>& cancelled) {
    std::vector<memory::Embedding> embeddings(texts.size());
    std::vector<bool> sent(texts.size(), false);
    const bool finished = memory::embed_in_batches(
        texts, {kEmbeddingBatchTexts, kEmbeddingBatchBytes},
        [&](const std::vector<std::size_t>& positions, std::vector<memory::Embedding>& vectors) {
            for (std::size_t i = 0; i < positions.size(); ++i) {
                sent[positions[i]] = true;
                // An empty list means the batch brought no vectors; its texts stay marked as sent
                // and so count as missing.
                if (!vectors.empty()) embeddings[positions[i]] = std::move(vectors[i]);
            }
        },
        cancelled);
    // A cancelled run throws, so no partial result is returned.
    if (!finished) throw IngestionCancelled();

    std::size_t without_vector = 0;
    for (std::size_t index = 0; index < embeddings.size(); ++index) {
        memory::Embedding& vector = embeddings[index];
        // Stored as it is only when it fits the column: its width, and numbers single precision holds.
        if (vector.size() != memory::kEmbeddingDimensions || !memory::fits_single_precision(vector)) {
            // A text that was never sent gets zeros too, but is not counted.
            if (sent[index]) {
                ++without_vector;
            }
            vector.assign(memory::kEmbeddingDimensions, 0.0);
        }
    }
    if (missing != nullptr) {
        *missing = without_vector;
    }
    return embeddings;
}

}  // namespace irvo::knowledge
