/*
 * Hashes a file, extracts its text, and derives score, chunks and embeddings from that one text,
 * handing everything back for the caller to store.
 */
#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/sha256/sha256.h"
#include "common/text/utf8_decode.h"

namespace irvo::knowledge {

PreparedIngestion prepare_ingestion(const std::filesystem::path& file_path, std::string_view filename,
                                    const std::function<bool()>& cancelled) {
    PreparedIngestion prepared;
    prepared.sha256 = sha256_file(file_path);
    run_ingestion_read_hook(file_path);
    // The extracted text comes cleaned; cleaning it again would change nothing.
    auto [cleaned, meta] = _extract_text_best_effort(file_path, prepared.sha256);
    prepared.quality_score = _quality_score_simple(cleaned);
    meta["filename"] = decode_utf8_replace(filename);
    prepared.chunks = _chunk_text(cleaned);
    // Moved only after the score and the chunks are taken, since `cleaned` no longer holds the
    // text afterwards.
    prepared.text = std::move(cleaned);

    std::vector<std::string> texts;
    texts.reserve(prepared.chunks.size());
    for (const TextChunk& chunk : prepared.chunks) {
        texts.push_back(chunk.text);
    }
    // Missing embeddings are counted, not thrown: the rest can still be stored, and
    // ingest_registered_file then reports, say, "2 of 5 chunks without embedding".
    prepared.embeddings = _embed_texts_local(texts, &prepared.embeddings_missing, cancelled);
    if (prepared.embeddings_missing > 0) {
        meta["embeddings_missing"] = prepared.embeddings_missing;
    }
    prepared.meta = std::move(meta);
    return prepared;
}

}  // namespace irvo::knowledge
