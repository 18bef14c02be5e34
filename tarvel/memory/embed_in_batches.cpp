/*
 * Sends the non-empty input texts to the cloud in batches bounded by count and bytes, and hands
 * each batch's vectors to the handler with the texts' original positions. It answers false when it
 * sees a cancellation; batches delivered before that stay delivered. A batch without usable
 * vectors does not stop the rest: the handler gets an empty list for it.
 */
#include "tarvel/memory/memory.h"
#include "common/log.h"

namespace irvo::memory {

bool embed_in_batches(const std::vector<std::string>& texts, const EmbeddingBatchLimits& limits,
                      const EmbeddingBatchHandler& on_batch, const std::function<bool()>& cancelled) {
    const auto is_cancelled = [&] { return cancelled && cancelled(); };

    // The batch being filled: the positions of its texts and the texts as they are sent.
    std::vector<std::size_t> positions;
    std::vector<std::string> batch;
    std::size_t batch_bytes = 0;
    const auto send = [&] {
        if (batch.empty()) return true;
        if (is_cancelled()) return false;
        std::vector<Embedding> vectors = call_cloud_embeddings(batch, cancelled);
        // Asked again because the cancellation may have come during the call; the answer is then
        // dropped.
        if (is_cancelled()) return false;
        // Vectors belong to texts by place, so a list of another length cannot be assigned and is
        // emptied.
        if (vectors.size() != batch.size()) {
            if (!vectors.empty()) {
                log_line("ERROR cloud embeddings: " + std::to_string(vectors.size()) + " vectors for " +
                         std::to_string(batch.size()) + " texts");
            }
            vectors.clear();
        }
        on_batch(positions, vectors);
        positions.clear();
        batch.clear();
        batch_bytes = 0;
        return true;
    };
    for (std::size_t index = 0; index < texts.size(); ++index) {
        std::string input = embedding_input_text(texts[index]);
        if (input.empty()) continue;  // nothing to send
        // With a limit of 100 bytes, 60 held and 50 arriving, the 60 are sent first. A text that
        // alone exceeds the byte limit still goes out, in a batch of its own.
        if (batch.size() == limits.texts || (!batch.empty() && batch_bytes + input.size() > limits.bytes)) {
            if (!send()) return false;
        }
        positions.push_back(index);
        batch_bytes += input.size();
        batch.push_back(std::move(input));
    }
    // Sends the last, partly filled batch; with nothing pending it answers true without asking
    // about cancellation.
    return send();
}

}  // namespace irvo::memory
