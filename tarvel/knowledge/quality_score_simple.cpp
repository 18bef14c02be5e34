#include <algorithm>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/text/char_classes.h"
#include "common/text/code_points.h"

namespace irvo::knowledge {

// Not services::quality_score nor the projects' score: the score stored with each ingested text
// counts letters and characters outside tab to "~" by weights of its own.
double _quality_score_simple(std::string_view text) {
    if (text.empty()) {
        return 0.0;
    }
    std::size_t n = 0;
    std::size_t weird = 0;
    std::size_t alpha = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = next_code_point(text, pos);
        ++n;
        if (cp < 9 || cp > 126) {
            ++weird;
        }
        if (cp < 0x80 ? ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') : is_alpha(cp)) {
            ++alpha;
        }
    }
    if (n < 200) {
        return 0.1;
    }
    const double weird_ratio = static_cast<double>(weird) / static_cast<double>(n);
    const double alpha_ratio = static_cast<double>(alpha) / static_cast<double>(n);
    const double score = 0.65 * std::min(1.0, 1.2 * alpha_ratio) + 0.35 * std::max(0.0, 1.0 - 3.0 * weird_ratio);
    return std::clamp(score, 0.0, 1.0);
}

}  // namespace irvo::knowledge
