#include "tarvel/memory/memory.h"
#include "tarvel/memory/recall_text.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/text/case_mapping.h"
#include "common/text/utf8_decode.h"

namespace irvo::memory {
namespace {

// A query whose pattern needs at least this many characters of a chunk is first checked against
// the lengths of the stored chunks, so that a message of many megabytes is not sent as a pattern
// that no chunk can match.
constexpr std::size_t kLongPatternChars = 8192;

bool is_kept(unsigned char byte) {
    return byte >= 0x20 || byte == '\n' || byte == '\t';
}

// The fewest characters that a text matching the query's LIKE pattern can have, or fewer: every
// character of the cleaned query but "%" and the escape character "\" stands for at least one
// character of the text (lower-casing never shortens a character), and every byte that does not
// continue a UTF-8 sequence begins a character of its own.
std::size_t least_match_chars(std::string_view query) {
    std::size_t chars = 0;
    for (const char c : query) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_kept(byte) && (byte & 0xC0) != 0x80 && c != '%' && c != '\\') ++chars;
    }
    return chars;
}

// Whether the user's chunks (of the conversation, when one is given) hold one of at least
// `chars` characters once lower-cased.
bool has_chunk_of(storage::DbScope& scope, UserId user_id, std::optional<ConversationId> conversation_id,
                  std::size_t chars) {
    const auto least = static_cast<std::int64_t>(chars);
    if (conversation_id && conversation_id->value() != 0) {
        return !scope
                    .exec(
                        "SELECT 1 FROM vector_memory WHERE user_id = $1 AND conversation_id = $2 "
                        "AND length(LOWER(chunk_text)) >= $3 LIMIT 1",
                        user_id, *conversation_id, least)
                    .empty();
    }
    return !scope
                .exec("SELECT 1 FROM vector_memory WHERE user_id = $1 AND length(LOWER(chunk_text)) >= $2 LIMIT 1",
                      user_id, least)
                .empty();
}

}  // namespace

std::vector<std::string> keyword_search_vector_memory(std::string_view query, UserId user_id,
                                                      std::optional<ConversationId> conversation_id, int top_k) {
    storage::DbScope scope = storage::db();
    return keyword_search_vector_memory(scope, query, user_id, conversation_id, top_k);
}

std::vector<std::string> keyword_search_vector_memory(storage::DbScope& scope, std::string_view query, UserId user_id,
                                                      std::optional<ConversationId> conversation_id, int top_k) {
    const std::size_t least = least_match_chars(query);
    if (least > kLongPatternChars && !has_chunk_of(scope, user_id, conversation_id, least)) {
        return {};
    }

    // Control characters go, except line feed and tab; the rest stays as it is, LIKE's own
    // wildcards included.
    std::string cleaned;
    for (const char c : decode_utf8_replace(query)) {
        if (is_kept(static_cast<unsigned char>(c))) {
            cleaned.push_back(c);
        }
    }
    const std::string pattern = "%" + to_lower(cleaned) + "%";

    pqxx::result rows;
    if (conversation_id && conversation_id->value() != 0) {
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
