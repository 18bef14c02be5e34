#pragma once

// The projects area's functions that the server does not call: the text of stored project files
// read whole from disk, its cache of extracts, the text of attachments from a list as sent, and
// the projects' names for the PDF text helpers.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/projects/projects.h"
#include "common/ids/ids.h"
#include "common/json/json.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::projects {

// ---------------------------------------------------------------------------------------------
// Project files read whole

inline constexpr std::int64_t PROJECT_INGEST_MAX_FILES = 10;
inline constexpr std::int64_t PROJECT_INGEST_TOTAL_CAP_CHARS = 100000;

// The texts of the project's newest stored files (project_files rows of the user, at most
// PROJECT_INGEST_MAX_FILES, newest id first), each "\n\n[PROJECT FILE: <name>]\n<trimmed text>",
// up to `max_chars` (a block that does not fit is cut with "\n…[truncated]" when more than 200
// characters of room are left), trimmed. PDFs by their text layer, DOCX by their body paragraphs,
// anything else as UTF-8 text. Database failures reach the caller; unreadable files are skipped.
// Instead: a project chat reads its files through the project evidence and semantic context (routing).
std::string extract_text_from_project_files(UserId user_id, ProjectId project_id,
                                            std::int64_t max_chars = PROJECT_INGEST_TOTAL_CAP_CHARS);

// One text for a model prompt from saved files ({"name", "path"} items, the name choosing the
// kind): a coverage header ("[Project Files Coverage]", considered, included, truncated files,
// total characters against the cap, per-file notes) and one block
// "\n\n--- Project File: <name> (ingested <n> chars; FULL|TRUNCATED) ---\n<text>" per file with
// text, within a budget of max_chars - 520 characters; the whole cut to `max_chars`. Throws
// std::invalid_argument for malformed input (a list item that is no object, a name that is no
// text); a file that cannot be read is left out with a log line.
// Only ensure_project_file_extract_cached calls it.
std::string extract_text_from_file_paths(const Json& files, std::int64_t max_chars = 20000,
                                         std::optional<std::string_view> mode_tag = "fast");

// ---------------------------------------------------------------------------------------------
// The cache of extracts

// The cache folder of extracts: $XDG_CACHE_HOME/irvo (when XDG_CACHE_HOME is an absolute path),
// else ~/.cache/irvo.
std::filesystem::path extract_cache_root();

// <cache root>/projects/<project folder>/index, created with its parents.
std::filesystem::path _project_index_dir(std::int64_t project_id);

// The cache file of one file version: _project_index_dir / "pf_<project file id>_<hash>.txt",
// the hash being the trimmed `sha256` when it is 64 hexadecimal characters and "unknown"
// otherwise. Creates the folder.
std::filesystem::path _cached_extract_path(std::int64_t project_id, std::int64_t project_file_id,
                                           const std::optional<std::string>& sha256);

// The cache file of the stored project file's extract (extract_text_from_file_paths of that one
// file), made when missing or empty and written whole (temporary name, then rename); nothing when
// the stored path is empty, missing or outside the project and upload folders, or when the
// extract is blank. Extraction and writing failures print
// "[PROJECT EXTRACT CACHE] failed: <project id> <project file id> <error>" and give nothing; a
// cache folder that cannot be made throws.
// Instead: project text comes from the index rows and the ingested chunks; no extract is cached.
std::optional<std::filesystem::path> ensure_project_file_extract_cached(
    std::int64_t project_id, std::int64_t project_file_id, const std::string& filename, const std::string& stored_path,
    const std::string& sha256, const std::string& mode_tag, std::int64_t max_chars);

// ---------------------------------------------------------------------------------------------
// Attachment text from a list as sent

// The text extract_text_from_attachments (projects.h) gives for the attachments of a list as a
// message body sends it ({"name", "data_url"} items): each object whose data_url is text that
// read_data_url reads, in order, named by its "name" when that is text. Items that are no object,
// have no text data URL or one that cannot be read are skipped; images as the other form skips
// them.
// Instead: the chat intake reads each attachment once (read_attachment_data) and hands its data on.
std::string extract_text_from_attachments(const Json& attachments, std::int64_t max_chars = kAttachmentTextChars,
                                          std::optional<std::string_view> mode_tag = "fast");

// ---------------------------------------------------------------------------------------------
// The projects' names for the PDF text helpers

// The text without every character below U+0020 except line feed and tab (services::sanitize_text).
// Instead: the extraction cleans with services::sanitize_text.
std::string _sanitize_extracted_text(std::string_view s);

// The recognised text of the PDF's first `max_pages` pages (services::ocr_pdf_to_text at 200 dpi
// with 180-second time-outs). Throws services::OcrError.
// Instead: attachment PDFs go through services::extract_pdf_text, which runs the OCR itself.
std::string _ocr_pdf_to_text(const std::filesystem::path& pdf_path, int max_pages = services::kOcrMaxPages);

// 0.65 x printable ratio + 0.35 x min(1, words / 200); 0.0 for the empty text.
// Instead: the PDF extraction scores with services::quality_score.
double _text_quality_score(std::string_view s);

}  // namespace irvo::projects
