/*
 * Replaces what the database holds about one project file: its extract, chunks and embeddings.
 * Hashing, extraction, chunking and embedding run first and stay in memory; then the old rows are
 * deleted and the new ones written, and one commit makes them visible together. Chunks and vectors
 * are matched by position, so their order must stay the same from chunking to the last insert.
 */
#include <exception>
#include <stdexcept>

#include "backend/knowledge/knowledge.h"
#include "backend/knowledge/knowledge_internal.h"
#include "common/json/json.h"
#include "common/sha256/sha256.h"
#include "common/text/text.h"

namespace irvo::knowledge {
namespace {

// Embeddings are found only through their chunk rows, so this has to run before the chunks are
// deleted.
const std::string DELETE_EMBEDDINGS_SQL =
    "DELETE FROM project_file_chunk_embeddings WHERE chunk_id IN "
    "(SELECT id FROM project_file_chunks WHERE project_file_id = $1)";
const std::string DELETE_CHUNKS_SQL = "DELETE FROM project_file_chunks WHERE project_file_id = $1";
const std::string DELETE_EXTRACT_SQL = "DELETE FROM project_file_extracts WHERE project_file_id = $1";
const std::string DELETE_SUMMARY_SQL = "DELETE FROM project_file_summaries WHERE project_file_id = $1";

const std::string INSERT_EXTRACT_SQL =
    "INSERT INTO project_file_extracts "
    "(project_file_id, project_id, user_id, sha256, extracted_text, extracted_chars, quality_score, meta) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8::jsonb)";

const std::string INSERT_CHUNK_SQL =
    "INSERT INTO project_file_chunks "
    "(project_file_id, project_id, user_id, chunk_index, chunk_text, start_char, end_char, sha256) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
    "ON CONFLICT (project_file_id, chunk_index, sha256) DO NOTHING";

// This order makes row i the chunk with index i, and so the owner of embeddings[i].
const std::string CHUNK_IDS_SQL =
    "SELECT id FROM project_file_chunks WHERE project_file_id = $1 ORDER BY chunk_index ASC";

const std::string UPSERT_EMBEDDING_SQL =
    "INSERT INTO project_file_chunk_embeddings (chunk_id, embedding) VALUES ($1, $2::vector) "
    "ON CONFLICT (chunk_id) DO UPDATE SET embedding = EXCLUDED.embedding";

}  // namespace

IngestionResult ingest_project_file_to_db(storage::DbScope& con, std::int64_t project_id,
                                          std::int64_t project_file_id, std::int64_t user_id,
                                          const std::filesystem::path& file_path, std::string_view filename) {
    // Everything slow comes first, before the database is touched: the file, its text and the
    // cloud's embeddings.
    const std::string sha256 = sha256_file(file_path);
    // A failed extraction does not throw here: it gives empty text and puts the error in `meta`,
    // which is stored with the extract.
    auto [raw_text, meta] = _extract_text_best_effort(file_path);
    // The score, the character count, the chunks and the stored text all come from this one
    // string, so they agree with each other.
    const std::string cleaned = clean_text_basic(raw_text);
    const double quality_score = _quality_score_simple(cleaned);
    // Counted in code points, not bytes: "é" counts once although UTF-8 takes two bytes for it.
    const auto extracted_chars = static_cast<std::int64_t>(cp_length(cleaned));
    meta["filename"] = decode_utf8_replace(filename);

    const std::vector<TextChunk> chunks = _chunk_text(cleaned);
    std::vector<std::string> texts;
    texts.reserve(chunks.size());
    for (const TextChunk& chunk : chunks) {
        texts.push_back(chunk.text);
    }
    // Gives one vector per text in the same order; a vector that does not fit the column becomes
    // zeros instead of being left out, which keeps the positions aligned.
    const std::vector<memory::Embedding> embeddings = _embed_texts_local(texts);

    // Then the file's rows, in one short transaction.
    try {
        con.exec(DELETE_EMBEDDINGS_SQL, project_file_id);
        con.exec(DELETE_CHUNKS_SQL, project_file_id);
        con.exec(DELETE_EXTRACT_SQL, project_file_id);
        // No new summary is written here; the old one goes because it described the previous text.
        con.exec(DELETE_SUMMARY_SQL, project_file_id);
        con.exec(INSERT_EXTRACT_SQL, project_file_id, project_id, user_id, sha256, cleaned, extracted_chars,
                 quality_score, dumps_ascii(meta));
        // A file without chunks still gets its extract row.
        if (!chunks.empty()) {
            for (std::size_t index = 0; index < chunks.size(); ++index) {
                const TextChunk& chunk = chunks[index];
                con.exec(INSERT_CHUNK_SQL, project_file_id, project_id, user_id, static_cast<std::int64_t>(index),
                         chunk.text, static_cast<std::int64_t>(chunk.start), static_cast<std::int64_t>(chunk.end),
                         sha256);
            }
            // The database assigns the chunk ids, so they are read back before the embeddings can
            // refer to them.
            const pqxx::result stored = con.exec(CHUNK_IDS_SQL, project_file_id);
            // Pairing by position needs equal counts: 5 vectors for 4 rows throws before any
            // embedding is written.
            if (embeddings.size() != stored.size()) {
                throw std::runtime_error("embed count mismatch: got " + std::to_string(embeddings.size()) +
                                         " vecs for " + std::to_string(stored.size()) + " chunks");
            }
            for (std::size_t index = 0; index < stored.size(); ++index) {
                con.exec(UPSERT_EMBEDDING_SQL, stored[index][0].as<std::int64_t>(),
                         embedding_vector_text(embeddings[index]));
            }
        }
        con.commit();
    } catch (...) {
        // Undoes the deletes too, so the file keeps its earlier rows, and the caller still gets
        // the error.
        con.rollback();
        throw;
    }

    return IngestionResult{sha256, extracted_chars, quality_score, static_cast<std::int64_t>(chunks.size())};
}

}  // namespace irvo::knowledge
