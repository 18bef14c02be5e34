/*
 * Builds a text of the project's chunks that rank nearest to a query, for one user and project. It
 * first checks that the project has embedded chunks, then gets the query's embedding, then ranks
 * chunks in the database and joins them into blocks until max_chars is reached. Failures caught in
 * these steps are logged and give an empty string, so a caller can't tell them from a project with
 * nothing to offer.
 */
#include <chrono>
#include <cstdio>
#include <string>

#include "tarvel/memory/memory.h"
#include "tarvel/routing/routing.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/white_space.h"

namespace irvo::routing {
namespace {

// How long the nearest-chunks statement may run.
constexpr std::chrono::seconds kStatementTimeout{10};

constexpr std::string_view kTruncatedMarker = "[...truncated...]\n";

const std::string kNearestProjectChunksSql =
    "SELECT c.chunk_text, f.filename, c.start_char, c.end_char, 1 - (e.embedding <#> $1::vector) AS score "
    "FROM project_file_chunk_embeddings e "
    "JOIN project_file_chunks c ON c.id = e.chunk_id "
    "JOIN project_files f ON f.id = c.project_file_id "
    "WHERE c.project_id = $2 AND c.user_id = $3 AND e.embedding IS NOT NULL "
    "ORDER BY e.embedding <#> $1::vector "
    "LIMIT " +
    std::to_string(kNearestProjectChunks);

// Counts a chunk even if its embedding is NULL, while the ranking query leaves such chunks out. A
// true answer here can therefore still be followed by an empty ranking.
const std::string kAnyProjectChunkSql =
    "SELECT EXISTS (SELECT 1 FROM project_file_chunks c "
    "JOIN project_file_chunk_embeddings e ON e.chunk_id = c.id "
    "WHERE c.project_id = $1 AND c.user_id = $2)";

// Gives 0.876 as "0.88"; snprintf cuts a text too long for the buffer rather than writing past it.
std::string two_decimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

}  // namespace

std::string get_project_context_semantic(UserId user_id, ProjectId project_id, std::string_view query,
                                         std::int64_t max_chars) {
    if (query.empty()) return "";

    // A project without embedded chunks has nothing to rank: no embedding call for it.
    {
        // The enclosing block ends this scope before the embedding call, so it isn't kept open
        // while that call runs.
        storage::DbScope scope = storage::db();
        bool any_chunk = false;
        try {
            any_chunk = scope.exec(kAnyProjectChunkSql, project_id, user_id)[0][0].as<bool>();
        } catch (const std::exception& error) {
            log_line("[PROJECT CONTEXT] pgvector query failed: " + one_line(describe_failure(error)));
            return "";
        }
        if (!any_chunk) {
            log_line("[PROJECT CONTEXT] no chunks found for project_id=" + std::to_string(project_id.value()));
            return "";
        }
    }

    std::optional<std::string> query_vector;
    try {
        const memory::Embedding embedding = memory::get_embedding_for_text(query);
        // An embedding of any other length leaves query_vector unset, which is handled below as a
        // failed embedding.
        if (embedding.size() == memory::kEmbeddingDimensions) query_vector = memory::float_vector_text(embedding);
    } catch (const std::exception& error) {
        log_line("[PROJECT CONTEXT] embedding error: " + one_line(describe_failure(error)));
        return "";
    }
    if (!query_vector) {
        log_line("[PROJECT CONTEXT] embedding failed, falling back empty");
        return "";
    }

    storage::DbScope scope = storage::db();
    pqxx::result rows;
    try {
        // SET LOCAL lasts only until the current transaction ends, so it has to run in the same
        // scope as the query and before it. A statement that runs over the limit is cancelled by
        // PostgreSQL and ends in the catch below.
        scope.exec("SET LOCAL statement_timeout = '" + std::to_string(kStatementTimeout.count()) + "s'");
        rows = scope.exec(kNearestProjectChunksSql, *query_vector, project_id, user_id);
    } catch (const std::exception& error) {
        log_line("[PROJECT CONTEXT] pgvector query failed: " + one_line(describe_failure(error)));
        return "";
    }
    if (rows.empty()) {
        log_line("[PROJECT CONTEXT] no chunks found for project_id=" + std::to_string(project_id.value()));
        return "";
    }

    const std::string header = "[PROJECT FILES - " + std::to_string(rows.size()) + " relevant chunks]\n\n";
    std::string out = header;
    // Lengths are counted in code points, not bytes, and the header uses up part of max_chars.
    auto total_chars = static_cast<std::int64_t>(cp_length(header));
    for (const auto& row : rows) {
        const std::string chunk = row["chunk_text"].is_null() ? "" : trim(row["chunk_text"].c_str());
        if (chunk.empty()) continue;
        const std::string filename = row["filename"].is_null() ? "" : one_line(row["filename"].c_str());
        const std::string block =
            "--- " + (filename.empty() ? std::string("unknown") : filename) + ":" +
            std::to_string(row["start_char"].is_null() ? 0 : row["start_char"].as<std::int64_t>()) + "-" +
            std::to_string(row["end_char"].is_null() ? 0 : row["end_char"].as<std::int64_t>()) +
            " (score: " + two_decimals(row["score"].is_null() ? 0.0 : row["score"].as<double>()) + ") ---\n" + chunk +
            "\n\n";
        const auto block_chars = static_cast<std::int64_t>(cp_length(block));
        // A block that fits exactly is kept: with max_chars 1000 and 900 used, 100 more characters
        // pass and 101 do not. The loop then stops instead of trying a shorter chunk, so the text
        // holds the best-ranked chunks without gaps other than blank ones. The marker itself isn't
        // counted in the total.
        if (total_chars + block_chars > max_chars) {
            out += kTruncatedMarker;
            break;
        }
        out += block;
        total_chars += block_chars;
    }
    log_line("[PROJECT CONTEXT] returned " + std::to_string(rows.size()) + " chunks, " + std::to_string(total_chars) +
             " chars");
    return trim(out);
}

}  // namespace irvo::routing
