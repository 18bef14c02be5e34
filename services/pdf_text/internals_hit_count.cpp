/*
 * Counts traces of PDF syntax by searching repeatedly with one pattern, each search starting where
 * the last match ended.
 */
#include "common/regex/regex.h"
#include "common/text/text.h"
#include "services/services.h"

namespace irvo::services {

std::size_t internals_hit_count(std::string_view text) {
    // The word boundaries keep "obj" from matching inside "endobj", so "1 0 obj endobj" counts 2.
    static const Regex PDF_INTERNALS(
        R"(\bxref\b|\btrailer\b|\bobj\b|\bendobj\b|\bstream\b|\bendstream\b|/FlateDecode|/Type3|\b\d{5,}\s+\d{5,}\s+n\b)",
        Regex::kIgnoreCase);
    if (text.empty()) {
        return 0;
    }
    // Left empty when the input is already valid, which makes the next line pick the original
    // text; empty input has returned by now.
    const std::string repaired = is_valid_utf8(text) ? std::string() : decode_utf8_replace(text);
    const CheckedSubject subject(repaired.empty() ? text : std::string_view(repaired));
    std::size_t hits = 0;
    std::size_t pos = 0;
    while (const std::optional<Match> match = PDF_INTERNALS.search(subject, pos)) {
        ++hits;
        // No pattern matches the empty text, so every match moves on.
        pos = match->end();
    }
    return hits;
}

}  // namespace irvo::services
