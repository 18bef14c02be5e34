#include "backend/memory/memory.h"
#include "backend/memory/memory_internal.h"
#include "backend/storage/storage.h"
#include "common/text/text.h"

namespace irvo::memory {
namespace {

// Facts per INSERT statement: every fact is a bound parameter of its own, and one statement
// for many rows keeps a long list of facts from costing one round trip each.
constexpr std::size_t kFactsPerStatement = 500;

}  // namespace

void insert_memory_facts(std::int64_t user_id, const std::vector<std::string>& facts,
                         const std::optional<std::string>& tags) {
    std::vector<std::string> cleaned;
    for (const std::string& fact : facts) {
        std::string text = trim(decode_utf8_replace(fact));
        if (!text.empty()) {
            refuse_nul(text);
            cleaned.push_back(std::move(text));
        }
    }
    if (cleaned.empty()) {
        return;
    }
    if (tags) {
        refuse_nul(*tags);
    }

    storage::DbScope scope = storage::db();
    for (std::size_t begin = 0; begin < cleaned.size(); begin += kFactsPerStatement) {
        const std::size_t end = std::min(cleaned.size(), begin + kFactsPerStatement);
        // $1 is the user, $2 the tags, $3.. the facts; rows are written in the list's order.
        std::string sql = "INSERT INTO memory_facts (user_id, fact_text, tags) VALUES ";
        const std::string user = std::to_string(user_id);
        std::vector<const char*> params{user.c_str(), tags ? tags->c_str() : nullptr};
        for (std::size_t i = begin; i < end; ++i) {
            sql += (i == begin ? "" : ", ") + std::string("($1::bigint, $") + std::to_string(params.size() + 1) +
                   ", $2)";
            params.push_back(cleaned[i].c_str());
        }
        scope.exec(sql, pqxx::prepare::make_dynamic_params(params));
    }
    scope.commit();
}

}  // namespace irvo::memory
