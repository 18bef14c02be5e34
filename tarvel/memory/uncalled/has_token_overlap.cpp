/*
 * Breaks the query into tokens and leaves the test to the overload that takes them.
 */
#include "tarvel/memory/uncalled/uncalled.h"
#include "tarvel/memory/memory_internal.h"

namespace irvo::memory {

bool _has_token_overlap(std::string_view query, std::string_view snippet) {
    return _has_token_overlap(_query_tokens(query), snippet);
}

}  // namespace irvo::memory
