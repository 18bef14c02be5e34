#include <algorithm>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "common/regex/regex.h"
#include "common/text/text.h"

namespace irvo::memory {

std::set<std::string> _query_tokens(std::string_view q) {
    static const Regex kToken("[a-z0-9]{3,}");
    std::set<std::string> tokens;
    for (std::string& run : kToken.find_all(to_lower(decode_utf8_replace(q)))) {
        if (std::find(STOPWORDS.begin(), STOPWORDS.end(), run) == STOPWORDS.end()) {
            tokens.insert(std::move(run));
        }
    }
    return tokens;
}

}  // namespace irvo::memory
