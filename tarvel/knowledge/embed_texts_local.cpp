#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/log.h"

namespace irvo::knowledge {

std::vector<memory::Embedding> _embed_texts_local(const std::vector<std::string>& texts, std::size_t* missing,
                                                  const std::function<bool()>& cancelled) {
    std::vector<memory::Embedding> embeddings(texts.size());
    std::vector<bool> sent(texts.size(), false);

    // One request per batch: the positions of its texts and the texts as they are sent.
    std::vector<std::size_t> positions;
    std::vector<std::string> batch;
    std::size_t batch_bytes = 0;
    const auto send = [&] {
        if (batch.empty()) return;
        if (cancelled && cancelled()) throw IngestionCancelled();
        std::vector<memory::Embedding> vectors = memory::call_cloud_embeddings(batch, cancelled);
        if (cancelled && cancelled()) throw IngestionCancelled();
        if (vectors.size() == batch.size()) {
            for (std::size_t i = 0; i < batch.size(); ++i) {
                embeddings[positions[i]] = std::move(vectors[i]);
            }
        } else if (!vectors.empty()) {
            log_line("ERROR cloud embeddings: " + std::to_string(vectors.size()) + " vectors for " +
                     std::to_string(batch.size()) + " texts");
        }
        positions.clear();
        batch.clear();
        batch_bytes = 0;
    };
    for (std::size_t index = 0; index < texts.size(); ++index) {
        std::string input = memory::embedding_input_text(texts[index]);
        if (input.empty()) continue;  // nothing to send: the zero vector
        if (batch.size() == EMBEDDING_BATCH_TEXTS ||
            (!batch.empty() && batch_bytes + input.size() > EMBEDDING_BATCH_BYTES)) {
            send();
        }
        sent[index] = true;
        positions.push_back(index);
        batch_bytes += input.size();
        batch.push_back(std::move(input));
    }
    send();

    std::size_t without_vector = 0;
    for (std::size_t index = 0; index < embeddings.size(); ++index) {
        memory::Embedding& vector = embeddings[index];
        // Stored as it is only when it fits the column: its width, and numbers single precision holds.
        if (vector.size() != memory::EMBEDDING_DIMENSIONS || !memory::fits_single_precision(vector)) {
            if (sent[index]) {
                ++without_vector;
            }
            vector.assign(memory::EMBEDDING_DIMENSIONS, 0.0);
        }
    }
    if (missing != nullptr) {
        *missing = without_vector;
    }
    return embeddings;
}

}  // namespace irvo::knowledge
