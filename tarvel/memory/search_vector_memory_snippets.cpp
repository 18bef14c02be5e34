/*
 * Recalls the stored snippets nearest to a query across all of a user's private rows. An empty
 * query gives nothing, and a missing embedding hands the search to keywords. Rows are then
 * filtered by score and by token overlap with the query, shortened, ordered by score and formatted
 * as lines. The connection is held just for the row query, after the embedding has been obtained.
 */
#include <algorithm>
#include <exception>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "tarvel/memory/recall_text.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::memory {
namespace {

constexpr std::size_t kMaxSnippetChars = 600;

struct Hit {
    double score;
    std::string text;
};

}  // namespace

std::vector<std::string> search_vector_memory_snippets(UserId user_id, std::string_view query, int top_k,
                                                       int /*max_rows: the row limit is top_k*/,
                                                       SharedQueryEmbedding* shared) {
    std::string repaired;
    const std::string_view q = trim_view(valid_utf8_view(query, repaired));
    if (q.empty()) {
        return {};
    }

    Embedding embedding;
    try {
        embedding = query_embedding(q, "[VEC]", shared);
        if (embedding.empty()) {
            return keyword_search_vector_memory(q, user_id, std::nullopt, top_k);
        }
    } catch (const std::exception&) {
        // Covers the embedding request and the keyword fallback alike: a failure in either gives
        // no snippets. Failures in the vector query below are outside this try and reach the
        // caller.
        return {};
    }

    const std::string vector_text = query_vector_text(embedding);
    pqxx::result rows;
    {
        RecallConnection scope(shared);
        rows = nearest_user_rows(*scope, user_id, vector_text, top_k);
    }

    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const pqxx::row& row : rows) {
        texts.push_back(row["chunk_text"].is_null() ? std::string() : trim(row["chunk_text"].as<std::string>()));
    }
    // Tested on the full texts, before any shortening, so a match beyond the cut still keeps its
    // row. The result holds plain flags, so the texts may be changed and moved from afterwards.
    const std::vector<bool> overlaps = token_overlaps(q, std::vector<std::string_view>(texts.begin(), texts.end()));
    std::vector<Hit> kept;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const pqxx::row row = rows[static_cast<pqxx::result::size_type>(i)];
        const double score = row["score"].is_null() ? 0.0 : row["score"].as<double>();
        std::string& text = texts[i];
        // A null score was read as 0.0 above, so such a row is dropped here too.
        if (text.empty() || score <= 0.0 || !overlaps[i]) {
            continue;
        }
        // The mark is added after the cut, so the stored text may exceed the maximum by four
        // characters: 601 ASCII characters become 600 plus " ...", 604 in all.
        if (cp_length(text) > kMaxSnippetChars) {
            text = cp_prefix(text, kMaxSnippetChars) + " ...";
        }
        kept.push_back({score, std::move(text)});
    }

    log_line("[VEC] q= " + log_preview(q) + " kept= " + std::to_string(kept.size()) +
             " raw_rows= " + std::to_string(rows.size()));
    // Stable, so rows with equal scores keep the statement's order.
    std::stable_sort(kept.begin(), kept.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
    if (top_k >= 0 && kept.size() > static_cast<std::size_t>(top_k)) {
        kept.resize(static_cast<std::size_t>(top_k));
    }

    std::vector<std::string> lines;
    lines.reserve(kept.size());
    for (const Hit& hit : kept) {
        lines.push_back(vector_match_line(hit.score, hit.text));
    }
    return lines;
}

}  // namespace irvo::memory
