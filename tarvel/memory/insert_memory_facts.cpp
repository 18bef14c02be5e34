#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::memory {
namespace {

// Facts per INSERT statement: every fact is a bound parameter of its own, and one statement
// for many rows keeps a long list of facts from costing one round trip each.
constexpr std::size_t kFactsPerStatement = 500;

}  // namespace

void insert_memory_facts(UserId user_id, const std::vector<std::string>& facts,
                         const std::optional<std::string>& tags) {
    std::vector<std::string> cleaned;
    for (const std::string& fact : facts) {
        std::string text = trim(decode_utf8_replace(fact));
        if (!text.empty()) {
            cleaned.push_back(std::move(text));
        }
    }
    if (cleaned.empty()) {
        return;
    }

    storage::DbScope scope = storage::db();
    // Absent tags are written as a null literal, so that every parameter is a text.
    const std::string tags_value = tags ? "$2" : "NULL";
    for (std::size_t begin = 0; begin < cleaned.size(); begin += kFactsPerStatement) {
        const std::size_t end = std::min(cleaned.size(), begin + kFactsPerStatement);
        // $1 is the user, $2 the tags when given, then the facts; rows are written in the list's order.
        std::string sql = "INSERT INTO memory_facts (user_id, fact_text, tags) VALUES ";
        std::vector<std::string> params{std::to_string(user_id.value())};
        if (tags) {
            params.push_back(*tags);
        }
        for (std::size_t i = begin; i < end; ++i) {
            params.push_back(cleaned[i]);
            sql += (i == begin ? "" : ", ") + std::string("($1::bigint, $") + std::to_string(params.size()) + ", " +
                   tags_value + ")";
        }
        scope.exec(sql, pqxx::prepare::make_dynamic_params(params));
    }
    scope.commit();
}

}  // namespace irvo::memory
