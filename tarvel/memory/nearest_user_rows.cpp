#include "tarvel/memory/recall_text.h"
#include "common/db/db_scope.h"

namespace irvo::memory {

const std::string kNearestUserRowsSql =
    "SELECT chunk_text, 1 - (embedding <#> $2::vector) AS score FROM vector_memory "
    "WHERE user_id = $1 AND visibility = $3 ORDER BY embedding <#> $2::vector, id LIMIT $4";

pqxx::result nearest_user_rows(storage::DbScope& scope, UserId user_id, const std::string& vector_text, int limit) {
    plan_exact_scan(scope);
    return scope.exec(kNearestUserRowsSql, user_id, vector_text, std::string("private"), limit);
}

}  // namespace irvo::memory
