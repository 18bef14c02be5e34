#pragma once

// Helpers shared by several operations of this area; not part of its interface.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace irvo::projects {

// The text without every character below U+0020 except line feed and tab (services::sanitize_text).
// Not called by the server: the extraction cleans with services::sanitize_text.
std::string _sanitize_extracted_text(std::string_view s);

// <cache root>/projects/<project folder>/index, created with its parents.
std::filesystem::path _project_index_dir(std::int64_t project_id);

// The cache file of one file version: _project_index_dir / "pf_<project file id>_<hash>.txt",
// the hash being the trimmed `sha256` when it is 64 hexadecimal characters and "unknown"
// otherwise. Creates the folder.
std::filesystem::path _cached_extract_path(std::int64_t project_id, std::int64_t project_file_id,
                                           const std::optional<std::string>& sha256);

// The recognised text of the PDF's first `max_pages` pages (services::ocr_pdf_to_text at 200 dpi
// with 180-second time-outs). Throws services::OcrError.
// Not called by the server: attachment PDFs go through services::extract_pdf_text, which runs the OCR itself.
std::string _ocr_pdf_to_text(const std::filesystem::path& pdf_path, int max_pages = 36);

// 0.65 x printable ratio + 0.35 x min(1, words / 200); 0.0 for the empty text.
// Not called by the server: the PDF extraction scores with services::quality_score.
double _text_quality_score(std::string_view s);

}  // namespace irvo::projects
