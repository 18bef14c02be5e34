#pragma once

// The extractors of the project-file index, one per kind of file. Each reads `bytes` when they
// are not empty, else the file at `path`, and answers the raw text (at most
// kMaxExtractedTextBytes, set in pdf_text/pdf_text.h; `truncated` says when the limit cut it, and
// then the counts in the metadata describe the text kept) with its own metadata keys. Failures are thrown.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

using RawText = FileText;

RawText extract_pdf(const std::filesystem::path& path, std::string_view bytes);
RawText extract_docx(const std::filesystem::path& path, std::string_view bytes);
RawText extract_workbook(const std::filesystem::path& path, std::string_view bytes);
RawText extract_csv(const std::filesystem::path& path, std::string_view bytes);
// `drop_invalid_utf8`: bytes that are not UTF-8 are dropped rather than replaced by U+FFFD;
// `clean`: the text is cleaned as sanitize_text cleans it (RawText::cleaned), its counts those of
// the text before the cleaning.
RawText extract_plain_text(const std::filesystem::path& path, std::string_view bytes, bool drop_invalid_utf8 = false,
                           bool clean = false);

}  // namespace irvo::services
