#include "tarvel/memory/memory.h"
#include "common/db/db_scope.h"
#include "common/text/white_space.h"

namespace irvo::memory {

std::vector<std::string> get_recent_memory_facts(DbScope& scope, UserId user_id, int limit) {
    // Facts of one insert share their time; the later row of them counts as the newer one.
    const pqxx::result rows = scope.exec(
        "SELECT fact_text FROM memory_facts WHERE user_id = $1 "
        "ORDER BY COALESCE(last_used_at, created_at) DESC, id DESC LIMIT $2",
        user_id, limit);

    std::vector<std::string> facts;
    for (const pqxx::row& row : rows) {
        std::string text = row["fact_text"].is_null() ? std::string() : trim(row["fact_text"].c_str());
        if (!text.empty()) {
            facts.push_back(std::move(text));
        }
    }
    return facts;
}

}  // namespace irvo::memory
