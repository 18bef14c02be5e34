#pragma once

// Project knowledge pipeline.

#include <string_view>

namespace irvo::knowledge {

// Progress label of an answer that searches the web, by the seconds since it began:
// "Searching the web…" below 4 s, "Reading sources…" below 10 s, "Writing response…" from
// then on (also for NaN). Each label ends in the single character U+2026.
std::string_view status_phase_text(double elapsed_s);

}  // namespace irvo::knowledge
