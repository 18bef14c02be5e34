/*
 * Rates extracted text from 0 to 1 by how much of it is printable and how many words it holds.
 */
#include <algorithm>

#include "tarvel/projects/projects.h"
#include "tarvel/projects/projects_internal.h"
#include "common/text/text.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::projects {

double _text_quality_score(std::string_view s) {
    if (s.empty()) {
        return 0.0;
    }
    std::size_t n = 0;
    std::size_t printable = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        // Moves pos past the character it reads, so the loop header needs no step.
        const char32_t cp = next_code_point(s, pos);
        ++n;
        if (cp >= 0x20 || cp == '\n' || cp == '\t') {
            ++printable;
        }
    }
    const double printable_ratio = static_cast<double>(printable) / static_cast<double>(std::max<std::size_t>(n, 1));
    // 100 words, all printable, score 0.65 + 0.35 x 0.5 = 0.825.
    const double word_density = std::min(1.0, static_cast<double>(services::word_count(s)) / 200.0);
    return 0.65 * printable_ratio + 0.35 * word_density;
}

}  // namespace irvo::projects
