/*
 * Recalls stored lines of one conversation for a query by combining nearest vector rows with
 * keyword hits. The embedding comes first, and without one the keyword search alone answers.
 * Otherwise both searches read on one connection, and their results must share a token with the
 * query to be kept. Vector lines go ahead of keyword lines, repeats are dropped by lower-cased
 * text, and the joined list is cut to the limit.
 */
#include <unordered_set>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "tarvel/memory/recall_text.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::memory {

std::vector<std::string> search_vector_memory_for_conversation(std::string_view query, UserId user_id,
                                                               std::optional<ConversationId> conversation_id, int top_k,
                                                               std::optional<int> max_rows,
                                                               SharedQueryEmbedding* shared) {
    const int limit = max_rows ? *max_rows : top_k;
    std::string repaired;
    const std::string_view received = valid_utf8_view(query, repaired);
    const std::string_view q = trim_view(received);
    if (q.empty()) {
        return {};
    }

    // Must run before the RecallConnection is made: a cache miss in the shared object closes its
    // connection, which would leave a scope already lent pointing at a destroyed object.
    const Embedding embedding = query_embedding(q, "[VEC][CONV]", shared);
    if (embedding.empty()) {
        return keyword_search_vector_memory(q, user_id, conversation_id);
    }

    // The nearest rows and the keyword hits, on one connection (the turn's searches' when shared).
    pqxx::result rows;
    std::vector<std::string> keyword_lines;
    {
        RecallConnection scope(shared);
        rows = nearest_conversation_rows(*scope, user_id, conversation_id, query_vector_text(embedding), limit);
        keyword_lines = keyword_search_vector_memory(*scope, received, user_id, conversation_id);
    }

    // The token test of every row and keyword line in one walk over the query.
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const pqxx::row& row : rows) {
        // A null text becomes an empty string instead of being skipped, so texts[i] stays matched
        // with rows[i] and overlaps[i].
        texts.push_back(row["chunk_text"].is_null() ? std::string() : trim(row["chunk_text"].as<std::string>()));
    }
    std::vector<std::string_view> snippets(texts.begin(), texts.end());
    // Keyword lines follow the rows, so keyword line i has its answer at overlaps[rows.size() +
    // i]. The views point into texts and keyword_lines, which must stay unchanged until the test
    // is done.
    snippets.insert(snippets.end(), keyword_lines.begin(), keyword_lines.end());
    const std::vector<bool> overlaps = token_overlaps(q, snippets);

    std::unordered_set<std::string> seen;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& text = texts[i];
        if (text.empty() || !overlaps[i]) {
            continue;
        }
        // Rows arrive nearest first, so among texts differing only in case the closest one stays.
        if (!seen.insert(to_lower(text)).second) {
            continue;
        }
        const pqxx::field score_field = rows[static_cast<pqxx::result::size_type>(i)]["score"];
        const double score = score_field.is_null() ? 0.0 : score_field.as<double>();
        lines.push_back(vector_match_line(score, text));
    }
    log_line("[VEC][CONV] q= " + log_preview(q) + " kept_vec= " + std::to_string(lines.size()) +
             " raw_rows= " + std::to_string(rows.size()));

    for (std::size_t i = 0; i < keyword_lines.size(); ++i) {
        const std::string& line = keyword_lines[i];
        if (overlaps[rows.size() + i] && seen.insert(to_lower(line)).second) {
            lines.push_back(line);
        }
    }
    // Keyword lines are at the end and go first: with a limit of 5, four vector lines and three
    // keyword lines leave all four and one keyword line.
    if (limit >= 0 && lines.size() > static_cast<std::size_t>(limit)) {
        lines.resize(static_cast<std::size_t>(limit));
    }
    return lines;
}

}  // namespace irvo::memory
