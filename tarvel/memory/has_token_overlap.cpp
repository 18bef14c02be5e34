/*
 * Tells whether a snippet contains one of the query's tokens as a substring, so "art" is found in
 * "Party". Only the snippet is lower-cased here, so tokens must arrive in lower case to match.
 */
#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "common/text/case_mapping.h"
#include "common/text/utf8_decode.h"

namespace irvo::memory {

bool _has_token_overlap(const std::set<std::string>& query_tokens, std::string_view snippet) {
    if (query_tokens.empty()) {
        return false;
    }
    const std::string lowered = to_lower(decode_utf8_replace(snippet));
    for (const std::string& token : query_tokens) {
        if (lowered.find(token) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace irvo::memory
