#include <algorithm>

#include "embrix/services/pdf_text/text_measures.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {

// The PDF text's score, with its penalties for digits and PDF syntax; the projects' extraction
// cache and the knowledge ingestion keep scores of their own weights (see theirs).
double quality_score(std::string_view text) {
    if (text.empty()) {
        return 0.0;
    }
    const TextMeasures measures = measure_text(text);
    const auto n = static_cast<double>(measures.chars);
    const double printable_ratio = static_cast<double>(measures.printable) / n;
    const double word_density = std::min(1.0, static_cast<double>(measures.words) / 300.0);
    const double digits = static_cast<double>(measures.digits) / n;
    const double digit_penalty = 1.0 - std::min(1.0, std::max(0.0, (digits - 0.35) / 0.45));
    const double internals_penalty = 1.0 - std::min(1.0, static_cast<double>(internals_hit_count(text)) / 20.0);
    return 0.45 * printable_ratio + 0.35 * word_density + 0.1 * digit_penalty + 0.1 * internals_penalty;
}

}  // namespace irvo::services
