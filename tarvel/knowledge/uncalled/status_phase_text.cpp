/*
 * Picks a progress label by elapsed seconds; each bound belongs to the later label, so exactly 4
 * gives the second.
 */
#include "tarvel/knowledge/uncalled/uncalled.h"

#include <string_view>

namespace irvo::knowledge {

std::string_view status_phase_text(double elapsed_s) {
    if (elapsed_s < 4) return "Searching the web\u2026";
    if (elapsed_s < 10) return "Reading sources\u2026";
    return "Writing response\u2026";
}

}  // namespace irvo::knowledge
