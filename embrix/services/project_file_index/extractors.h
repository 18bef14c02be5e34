#pragma once

// The readers of the project-file index, one per kind of file, and the table that registers each
// kind by its extensions (file_kind.cpp). Each reader reads `bytes` when they are not empty, else
// the file at `path`, and answers the raw text (at most kMaxExtractedTextBytes, set in
// pdf_text/pdf_text.h; `truncated` says when the limit cut it, and then the counts in the metadata
// describe the text kept) with its own metadata keys, "type" first among them. Failures are thrown.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

using RawText = FileText;

// A kind's reader; `options` are the caller's (read_file_text's), which a reader may follow.
using FileReader = RawText (*)(const std::filesystem::path& path, std::string_view bytes,
                               const FileTextOptions& options);

// A kind of file with a reader of its own.
struct FileKind {
    std::span<const std::string_view> extensions;  // lower-case, each with its leading "."
    FileReader read;
    // Read by its reader under FileTextOptions::documents_only too (a document or a table); a kind
    // that is not is then read as text.
    bool document = false;
};

// The kind registered for `extension` (lower-case, its leading "." included), or nothing: a file
// of no registered kind is read as text.
const FileKind* file_kind(std::string_view extension);

RawText extract_media(const std::filesystem::path& path, std::string_view bytes, const FileTextOptions& options);
RawText extract_pdf(const std::filesystem::path& path, std::string_view bytes, const FileTextOptions& options);
RawText extract_docx(const std::filesystem::path& path, std::string_view bytes, const FileTextOptions& options);
RawText extract_workbook(const std::filesystem::path& path, std::string_view bytes, const FileTextOptions& options);
RawText extract_csv(const std::filesystem::path& path, std::string_view bytes, const FileTextOptions& options);
// The text read as text, where no kind's reader reads the file. `drop_invalid_utf8`: bytes that
// are not UTF-8 are dropped rather than replaced by U+FFFD; `clean`: the text is cleaned as
// sanitize_text cleans it (RawText::cleaned), its counts those of the text before the cleaning.
RawText extract_plain_text(const std::filesystem::path& path, std::string_view bytes, bool drop_invalid_utf8 = false,
                           bool clean = false);

}  // namespace irvo::services
