#include "common/regex/regex.h"
#include "common/text/utf8_decode.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {

std::size_t internals_hit_count(std::string_view text) {
    // The words, the two names and the cross-reference entry, in this order; the look-ahead lets
    // the search skip every position where none of them can start.
    static const Regex kPdfInternals(
        R"((?=[xtoes/\d])(?:\b(?:xref|trailer|obj|endobj|stream|endstream)\b|/(?:FlateDecode|Type3)|\b\d{5,}\s+\d{5,}\s+n\b))",
        Regex::kIgnoreCase);
    if (text.empty()) {
        return 0;
    }
    const std::string repaired = is_valid_utf8(text) ? std::string() : decode_utf8_replace(text);
    const CheckedSubject subject(repaired.empty() ? text : std::string_view(repaired));
    std::size_t hits = 0;
    std::size_t pos = 0;
    while (const std::optional<Match> match = kPdfInternals.search(subject, pos)) {
        ++hits;
        // No pattern matches the empty text, so every match moves on.
        pos = match->end();
    }
    return hits;
}

}  // namespace irvo::services
