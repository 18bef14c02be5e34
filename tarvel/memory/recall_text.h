#pragma once

// Helpers of the two vector recall searches: the query embedding, the text forms and the two
// statements that find the nearest stored chunks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pqxx/types>

#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"

namespace irvo::memory {

// The embedding of the trimmed query `q`, or the empty list when the cloud gave none. A vector
// whose width is not kEmbeddingDimensions cannot be compared with the stored ones: it prints
// "<log_tag> query embedding has <n> dimensions, stored embeddings have 1536: keyword search
// instead" and gives the empty list too, so the search takes its keyword fallback. Asked through
// `shared` when given.
Embedding query_embedding(std::string_view q, std::string_view log_tag, SharedQueryEmbedding* shared = nullptr);

// The connection one recall search reads on: the one `shared` lends when given, else one of its
// own; either way closed when the search leaves through a failure.
class RecallConnection {
public:
    explicit RecallConnection(SharedQueryEmbedding* shared);
    RecallConnection(const RecallConnection&) = delete;
    RecallConnection& operator=(const RecallConnection&) = delete;
    ~RecallConnection();

    storage::DbScope& operator*() { return *scope_; }

private:
    SharedQueryEmbedding* shared_;
    std::unique_ptr<storage::DbScope> own_;  // null when `shared` lends its connection
    storage::DbScope* scope_;
    int failures_on_entry_;
};

// keyword_search_vector_memory on the caller's connection.
std::vector<std::string> keyword_search_vector_memory(storage::DbScope& scope, std::string_view query, UserId user_id,
                                                      std::optional<ConversationId> conversation_id,
                                                      int top_k = kKeywordRecallLines);

// A query embedding as the `vector` text the recall statements cast: "[" + every number in
// fixed-point notation with eight decimals ("-0.00000000" for a negative value that rounds to
// zero, never an exponent), joined by "," + "]".
std::string query_vector_text(const Embedding& vector);

// Settings of the open transaction of `scope` (opening one when none is) for a statement that
// reads every row it may return and computes <#> for each: what changes only its speed, never its
// rows or their order.
void plan_exact_scan(storage::DbScope& scope);

// The private rows of the user's conversation nearest to the query vector (its `vector` text),
// at most `limit`, nearest first (ties by id): columns chunk_text and score (1 minus `<#>`). A
// null conversation matches no row.
pqxx::result nearest_conversation_rows(storage::DbScope& scope, UserId user_id,
                                       std::optional<ConversationId> conversation_id, const std::string& vector_text,
                                       int limit);

// Its statement: $1 user_id, $2 conversation_id, $3 the query vector, $4 visibility, $5 the
// limit.
extern const std::string kNearestConversationRowsSql;

// The same over all of the user's private rows.
pqxx::result nearest_user_rows(storage::DbScope& scope, UserId user_id, const std::string& vector_text, int limit);

// Its statement: $1 user_id, $2 the query vector, $3 visibility, $4 the limit.
extern const std::string kNearestUserRowsSql;

// "(vector match ~<score with two decimals, correctly rounded>) <text>".
std::string vector_match_line(double score, const std::string& text);

}  // namespace irvo::memory
