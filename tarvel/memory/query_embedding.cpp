/*
 * Gets a query's embedding, through the shared cache when one is given, and empties a vector of
 * the wrong width so that the caller falls back to keywords.
 */
#include "tarvel/memory/recall_text.h"
#include "common/log.h"

namespace irvo::memory {

Embedding query_embedding(std::string_view q, std::string_view log_tag, SharedQueryEmbedding* shared) {
    Embedding embedding = shared ? shared->get(q) : get_embedding_for_text(q);
    // An empty vector already means fallback, so it passes without a log line.
    if (!embedding.empty() && embedding.size() != kEmbeddingDimensions) {
        log_line(std::string(log_tag) + " query embedding has " + std::to_string(embedding.size()) +
                 " dimensions, stored embeddings have " + std::to_string(kEmbeddingDimensions) +
                 ": keyword search instead");
        embedding.clear();
    }
    return embedding;
}

}  // namespace irvo::memory
