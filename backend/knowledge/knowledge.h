#pragma once

// Project knowledge pipeline.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/json.h"

namespace irvo::knowledge {

// Progress label of an answer that searches the web, by the seconds since it began:
// "Searching the web…" below 4 s, "Reading sources…" below 10 s, "Writing response…" from
// then on (also for NaN). Each label ends in the single character U+2026.
std::string_view status_phase_text(double elapsed_s);

// The name under which the text extraction records the PDF text extractor: `source` "poppler",
// its failures under "poppler_error".
inline constexpr const char* PDF_EXTRACTOR_ID = "poppler";

// The cleaned text of one file (clean_text_basic) and how it was obtained: `meta` starts as
// {"source": "unknown"}; the ending of the lower-cased path chooses the branch: ".pdf" the PDF text
// layer (source "poppler", failures under "poppler_error"); ".txt", ".md", ".csv", ".tsv",
// ".json", ".yaml", ".yml", ".py", ".js", ".ts", ".sql" text (source "text"); ".docx" the body
// paragraphs, then the table rows with their non-blank cells joined by " | " (source "docx",
// failures under "docx_error"); anything else the bytes as text (source "fallback_text").
// Text is read as UTF-8 with invalid bytes dropped, up to services::MAX_EXTRACTED_TEXT_BYTES.
// Any other failure gives {"source": "unknown", "error": message}. Never throws.
std::pair<std::string, Json> _extract_text_best_effort(const std::filesystem::path& file_path);

// 0.0 for the empty text, 0.1 below 200 characters, else 0.65 x min(1, 1.2 x letter share)
// + 0.35 x max(0, 1 - 3 x share of code points below U+0009 or above U+007E), within [0, 1].
double _quality_score_simple(std::string_view text);

}  // namespace irvo::knowledge
