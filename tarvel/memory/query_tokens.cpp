/*
 * Collects the distinct lower-cased ASCII words of a query that count in overlap tests: at least
 * three characters long and not a stopword.
 */
#include <algorithm>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "tarvel/memory/query_token_runs.h"

namespace irvo::memory {

bool is_stopword(std::string_view token) {
    return std::find(kStopwords.begin(), kStopwords.end(), token) != kStopwords.end();
}

std::set<std::string> _query_tokens(std::string_view q) {
    std::set<std::string> tokens;
    // With a bound this large no run is cut, so tokens enter the set whole.
    for_each_token_run(q, SIZE_MAX - 1, [&](std::string_view run) {
        if (run.size() >= 3 && !is_stopword(run)) tokens.emplace(run);
        return true;
    });
    return tokens;
}

}  // namespace irvo::memory
