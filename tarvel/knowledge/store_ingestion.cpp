#include <algorithm>
#include <exception>
#include <stdexcept>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"
#include "common/json/json.h"
#include "common/text/code_points.h"

namespace irvo::knowledge {
namespace {

const std::string kDeleteEmbeddingsSql =
    "DELETE FROM project_file_chunk_embeddings WHERE chunk_id IN "
    "(SELECT id FROM project_file_chunks WHERE project_file_id = $1)";
const std::string kHoldRegistrationSql = "SELECT 1 FROM project_files WHERE id = $1 FOR KEY SHARE";
const std::string kDeleteChunksSql = "DELETE FROM project_file_chunks WHERE project_file_id = $1";
const std::string kDeleteExtractSql = "DELETE FROM project_file_extracts WHERE project_file_id = $1";
const std::string kDeleteSummarySql = "DELETE FROM project_file_summaries WHERE project_file_id = $1";

const std::string kInsertExtractSql =
    "INSERT INTO project_file_extracts "
    "(project_file_id, project_id, user_id, sha256, extracted_text, extracted_chars, quality_score, meta) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8::jsonb)";

// Rows go in batches, so a large file costs a few statements rather than one per chunk.
constexpr std::size_t kRowsPerStatement = 256;

// $4 is a JSON list of [chunk_index, start_char, end_char, chunk_text], in chunk order.
const std::string kInsertChunksSql =
    "INSERT INTO project_file_chunks "
    "(project_file_id, project_id, user_id, chunk_index, chunk_text, start_char, end_char, sha256) "
    "SELECT $1, $2, $3, (c->>0)::int, c->>3, (c->>1)::int, (c->>2)::int, $5 "
    "FROM jsonb_array_elements($4::jsonb) WITH ORDINALITY AS r(c, n) ORDER BY n "
    "ON CONFLICT (project_file_id, chunk_index, sha256) DO NOTHING";

const std::string kChunkIdsSql =
    "SELECT id FROM project_file_chunks WHERE project_file_id = $1 ORDER BY chunk_index ASC";

// $1 lists chunk ids, $2 their embeddings' `vector` texts, pair by pair.
const std::string kUpsertEmbeddingsSql =
    "INSERT INTO project_file_chunk_embeddings (chunk_id, embedding) "
    "SELECT e.id, e.v::vector FROM unnest($1::bigint[], $2::text[]) WITH ORDINALITY AS e(id, v, n) ORDER BY n "
    "ON CONFLICT (chunk_id) DO UPDATE SET embedding = EXCLUDED.embedding";

// A PostgreSQL array literal of texts that hold no quote, backslash or brace: {"a","b"}.
std::string plain_array_literal(const std::vector<std::string>& items) {
    std::string literal = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            literal += ',';
        }
        literal += '"';
        literal += items[i];
        literal += '"';
    }
    literal += '}';
    return literal;
}

}  // namespace

IngestionResult store_ingestion(storage::DbScope& con, UserId user_id, ProjectId project_id,
                                std::int64_t project_file_id, const PreparedIngestion& prepared) {
    const std::vector<TextChunk>& chunks = prepared.chunks;
    const auto extracted_chars = static_cast<std::int64_t>(cp_length(prepared.text));
    try {
        // The registration is held first, as a delete of it would take it: a forget that comes
        // meanwhile waits for these rows and removes them with it, rather than meeting them half
        // written from the other end (a deadlock that left the registration behind). One that came
        // first leaves no registration to write for.
        if (con.exec(kHoldRegistrationSql, project_file_id).empty()) {
            throw std::runtime_error("its registration is gone");
        }
        con.exec(kDeleteEmbeddingsSql, project_file_id);
        con.exec(kDeleteChunksSql, project_file_id);
        con.exec(kDeleteExtractSql, project_file_id);
        con.exec(kDeleteSummarySql, project_file_id);
        con.exec(kInsertExtractSql, project_file_id, project_id, user_id, prepared.sha256, prepared.text,
                 extracted_chars, prepared.quality_score, dumps_ascii(prepared.meta));
        if (!chunks.empty()) {
            for (std::size_t begin = 0; begin < chunks.size(); begin += kRowsPerStatement) {
                Json batch = Json::array();
                for (std::size_t index = begin; index < std::min(chunks.size(), begin + kRowsPerStatement); ++index) {
                    const TextChunk& chunk = chunks[index];
                    batch.push_back(Json::array({index, chunk.start, chunk.end, chunk.text}));
                }
                con.exec(kInsertChunksSql, project_file_id, project_id, user_id, dumps_compact(batch), prepared.sha256);
            }
            const pqxx::result stored = con.exec(kChunkIdsSql, project_file_id);
            if (prepared.embeddings.size() != stored.size()) {
                throw std::runtime_error("embed count mismatch: got " + std::to_string(prepared.embeddings.size()) +
                                         " vecs for " + std::to_string(stored.size()) + " chunks");
            }
            // The vectors' texts are made statement by statement, so only one batch of them is held.
            for (std::size_t begin = 0; begin < stored.size(); begin += kRowsPerStatement) {
                const std::size_t end = std::min<std::size_t>(stored.size(), begin + kRowsPerStatement);
                std::vector<std::string> ids;
                std::vector<std::string> vectors;
                for (std::size_t index = begin; index < end; ++index) {
                    ids.push_back(std::to_string(stored[index][0].as<std::int64_t>()));
                    vectors.push_back(embedding_vector_text(prepared.embeddings[index]));
                }
                con.exec(kUpsertEmbeddingsSql, plain_array_literal(ids), plain_array_literal(vectors));
            }
        }
        con.commit();
    } catch (...) {
        con.rollback();
        throw;
    }
    return IngestionResult{prepared.sha256, extracted_chars, prepared.quality_score,
                           static_cast<std::int64_t>(chunks.size()),
                           static_cast<std::int64_t>(prepared.embeddings_missing)};
}

}  // namespace irvo::knowledge
