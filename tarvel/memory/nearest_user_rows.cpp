#include "tarvel/memory/recall_text.h"
#include "common/db/db_scope.h"

namespace irvo::memory {

// The sort keeps the distance, the id and the text of each row, never the row's vector: the score
// is computed on the rows the sort returns, from the distance it sorted by.
const std::string kNearestUserRowsSql =
    "SELECT chunk_text, 1 - distance AS score FROM ("
    "SELECT id, chunk_text, embedding <#> $2::vector AS distance FROM vector_memory "
    "WHERE user_id = $1 AND visibility = $3 ORDER BY distance, id LIMIT $4) nearest "
    "ORDER BY distance, id";

pqxx::result nearest_user_rows(storage::DbScope& scope, UserId user_id, const std::string& vector_text, int limit) {
    plan_exact_scan(scope);
    return scope.exec(kNearestUserRowsSql, user_id, vector_text, std::string("private"), limit);
}

}  // namespace irvo::memory
