#include "tarvel/projects/uncalled/uncalled.h"

#include <algorithm>

#include "tarvel/projects/projects.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::projects {

// Not services::quality_score, which scores the PDF text the server reads: this one keeps the
// projects' own weights (words over 200, no penalties) for the callers that name it.
double _text_quality_score(std::string_view s) {
    if (s.empty()) {
        return 0.0;
    }
    const services::TextMeasures measures = services::measure_text(s);
    const double printable_ratio = static_cast<double>(measures.printable) / static_cast<double>(measures.chars);
    const double word_density = std::min(1.0, static_cast<double>(measures.words) / 200.0);
    return 0.65 * printable_ratio + 0.35 * word_density;
}

}  // namespace irvo::projects
