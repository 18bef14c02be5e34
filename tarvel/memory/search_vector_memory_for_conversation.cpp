#include <unordered_set>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "tarvel/memory/recall_text.h"
#include "tarvel/storage/storage.h"
#include "common/log.h"
#include "common/text/text.h"

namespace irvo::memory {

std::vector<std::string> search_vector_memory_for_conversation(std::string_view query, std::int64_t user_id,
                                                               std::optional<std::int64_t> conversation_id, int top_k,
                                                               std::optional<int> max_rows) {
    const int limit = max_rows ? *max_rows : top_k;
    const std::string received = decode_utf8_replace(query);
    const std::string q = trim(received);
    if (q.empty()) {
        return {};
    }

    const Embedding embedding = query_embedding(q, "[VEC][CONV]");
    if (embedding.empty()) {
        return keyword_search_vector_memory(q, user_id, conversation_id);
    }

    pqxx::result rows;
    {
        storage::DbScope scope = storage::db();
        rows = nearest_conversation_rows(scope, user_id, conversation_id, query_vector_text(embedding), limit);
    }
    const std::vector<std::string> keyword_lines = keyword_search_vector_memory(received, user_id, conversation_id);

    const std::set<std::string> tokens = _query_tokens(q);
    std::unordered_set<std::string> seen;
    std::vector<std::string> lines;
    for (const pqxx::row& row : rows) {
        const std::string text =
            row["chunk_text"].is_null() ? std::string() : trim(row["chunk_text"].as<std::string>());
        if (text.empty() || !_has_token_overlap(tokens, text)) {
            continue;
        }
        if (!seen.insert(to_lower(text)).second) {
            continue;
        }
        const double score = row["score"].is_null() ? 0.0 : row["score"].as<double>();
        lines.push_back(vector_match_line(score, text));
    }
    log_line("[VEC][CONV] q= " + log_preview(q) + " kept_vec= " + std::to_string(lines.size()) +
             " raw_rows= " + std::to_string(rows.size()));

    for (const std::string& line : keyword_lines) {
        if (_has_token_overlap(tokens, line) && seen.insert(to_lower(line)).second) {
            lines.push_back(line);
        }
    }
    if (limit >= 0 && lines.size() > static_cast<std::size_t>(limit)) {
        lines.resize(static_cast<std::size_t>(limit));
    }
    return lines;
}

}  // namespace irvo::memory
