/*
 * Keeps the embedding of the last text that got one, and a database scope opened on first use, so
 * that successive searches for the same query can share both.
 */
#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::memory {

SharedQueryEmbedding::SharedQueryEmbedding() = default;

SharedQueryEmbedding::~SharedQueryEmbedding() = default;

Embedding SharedQueryEmbedding::get(std::string_view text) {
    if (!vector_.empty() && text == text_) {
        return vector_;
    }
    close_connection();  // not held while the cloud answers
    Embedding vector = get_embedding_for_text(text);
    // An empty answer is not remembered: the next call asks again, and the earlier text's vector
    // stays usable.
    if (!vector.empty()) {
        text_.assign(text);
        vector_ = vector;
    }
    return vector;
}

// The reference holds until close_connection, which get also calls on a miss.
DbScope& SharedQueryEmbedding::connection() {
    if (!connection_) {
        connection_ = std::make_unique<DbScope>(storage::db());
    }
    return *connection_;
}

void SharedQueryEmbedding::close_connection() noexcept {
    connection_.reset();
}

}  // namespace irvo::memory
