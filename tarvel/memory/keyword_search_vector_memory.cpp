#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "common/text/text.h"

namespace irvo::memory {

std::vector<std::string> keyword_search_vector_memory(std::string_view query, std::int64_t user_id,
                                                      std::optional<std::int64_t> conversation_id, int top_k) {
    // Control characters go, except line feed and tab; the rest stays as it is, LIKE's own
    // wildcards included.
    std::string cleaned;
    for (const char c : decode_utf8_replace(query)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 || byte == '\n' || byte == '\t') {
            cleaned.push_back(c);
        }
    }
    const std::string pattern = "%" + to_lower(cleaned) + "%";

    storage::DbScope scope = storage::db();
    pqxx::result rows;
    if (conversation_id && *conversation_id != 0) {
        rows = scope.exec(
            "SELECT chunk_text FROM vector_memory WHERE user_id = $1 AND conversation_id = $2 "
            "AND LOWER(chunk_text) LIKE $3 ORDER BY created_at DESC, id DESC LIMIT $4",
            user_id, *conversation_id, pattern, top_k);
    } else {
        rows = scope.exec(
            "SELECT chunk_text FROM vector_memory WHERE user_id = $1 "
            "AND LOWER(chunk_text) LIKE $2 ORDER BY created_at DESC, id DESC LIMIT $3",
            user_id, pattern, top_k);
    }

    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const pqxx::row& row : rows) {
        const pqxx::field text = row["chunk_text"];
        lines.push_back("(keyword match) " + (text.is_null() ? std::string() : text.as<std::string>()));
    }
    return lines;
}

}  // namespace irvo::memory
