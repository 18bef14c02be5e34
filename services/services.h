#pragma once

// The document services that the launcher provides to the back end: the document generator
// (DOCX and PDF from body text, DOCX templates, DOCX to PDF) and the DOCX kit it is built on; the
// PDF text layer with its OCR fallback and quality scores; the project-file index.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/db/db_scope.h"
#include "common/json/json.h"
#include "services/docx/docx.h"

namespace irvo::services {

// The generator's folders, resolved from the environment once, when first used.
struct DocumentFolders {
    // IRVO_TEMPLATES_DIR, else "templates" beside the program; absolute, links resolved. Read only.
    std::filesystem::path TEMPLATES_DIR;
    // IRVO_GENERATED_DIR taken literally (a relative value stays relative to the working
    // folder), else "Library/Application Support/Irvo/generated_docs" in the home folder.
    std::filesystem::path GENERATED_DOCS_DIR;
};

// Resolves the folders from the environment now and creates GENERATED_DOCS_DIR with its
// parents. Throws std::filesystem::filesystem_error when it cannot be created.
DocumentFolders resolve_document_folders();

// The folders resolved on the first call (see resolve_document_folders), the same ever after.
const DocumentFolders& document_folders();

// A failure of a document operation, with the text the caller shows.
class DocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The filled text of one template may hold at most this many bytes.
inline constexpr std::size_t MAX_FILLED_TEXT_BYTES = 64 * 1024 * 1024;

// How long one DOCX-to-PDF conversion may take, and how many run at once.
inline constexpr int CONVERSION_TIMEOUT_SECONDS = 180;
inline constexpr int MAX_CONCURRENT_CONVERSIONS = 2;

// The optional arguments of run_document_tool; absent ones are left unset.
struct DocumentToolArgs {
    std::optional<std::string> body_text;
    std::optional<std::string> instructions;  // accepted, without effect
    std::optional<std::vector<std::string>> source_files;
    std::optional<std::string> template_name;
    std::optional<docx::Replacements> replacements;
    std::optional<std::string> output_basename;
};

// The document tool. `action` ("create", "edit", "template", "convert"; any letter case) and
// `format` ("docx", "pdf", "both"; absent or empty: "docx") choose what is written into
// GENERATED_DOCS_DIR. Answers {"ok": true, "action", "format", "files": [{"path", "filename"}]}
// listing the files in the order written. Throws DocumentError with the tool's texts, and
// passes the failures of reading and writing files on.
Json run_document_tool(const std::optional<std::string>& action, const std::optional<std::string>& format,
                       const DocumentToolArgs& args = {});

// Fills the template `template_name` (a plain file name in TEMPLATES_DIR) and saves it as
// GENERATED_DOCS_DIR/<output_basename>.docx, or <template name without extension>-filled.docx
// when the base name is absent or empty. Prints "[TEMPLATE FILL] template=<name> -> output=<path>"
// and answers the output path. Throws DocumentError "Template not found: <path>" for a name that
// is not a plain name of a regular file inside TEMPLATES_DIR, and for an output base name that
// is not a plain file name; docx::DocxError for a template that is no DOCX or whose filled text
// would pass MAX_FILLED_TEXT_BYTES.
std::filesystem::path fill_template_document(const std::string& template_name, const docx::Replacements& replacements,
                                             const std::optional<std::string>& output_basename = std::nullopt);

// Writes GENERATED_DOCS_DIR/<output_basename>.pdf from the body text (US Letter; titles, headings,
// list items, rules and body paragraphs by the lines' marks; text shown literally), prints
// "[PDF CREATE] output=<path>" and answers the path.
std::filesystem::path create_pdf_from_body_text(std::string_view body_text, std::string_view output_basename);

// Converts a DOCX with LibreOffice into <folder of the DOCX>/<its name without extension>.pdf
// and answers that path. The conversion runs in a fresh temporary folder with a profile of its
// own, under a time-out, at most MAX_CONCURRENT_CONVERSIONS at once; the PDF replaces an older
// one only when the converter really produced it. Throws DocumentError when LibreOffice is not
// installed or produced no PDF.
std::filesystem::path convert_docx_to_pdf(const std::filesystem::path& docx_path);

// =============================================================================================
// PDF text with OCR fallback
//
// One text layer and one OCR path serve every caller. The text layer is read by our own program
// PDF_TEXT_LAYER_PROGRAM (poppler), beside the running program, in a child process with a time-out
// and a memory limit, so that a hostile PDF can never take the server down or hang it. OCR draws
// the pages with pdftoppm and reads them with tesseract ("eng"), both found on PATH.

// The most text one extraction keeps of one file, in bytes; longer text is cut at a character
// boundary.
inline constexpr std::size_t MAX_EXTRACTED_TEXT_BYTES = 32 * 1024 * 1024;

inline constexpr const char* PDF_TEXT_LAYER_PROGRAM = "pdf_text_layer";

// Address space each OCR program (pdftoppm, tesseract) may use.
inline constexpr std::size_t OCR_MEMORY_LIMIT_BYTES = 2ULL * 1024 * 1024 * 1024;

// The text layer could not be read: what() says why ("pdf_text_layer not installed", the
// program's own reason, a time-out).
class PdfTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The OCR failed: a program missing, ending with a failure or running past its time-out.
class OcrError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PdfTextLayerLimits {
    std::chrono::seconds timeout{120};
    std::size_t memory_limit_bytes = 1024ULL * 1024 * 1024;
    std::size_t max_text_bytes = MAX_EXTRACTED_TEXT_BYTES;
};

// Where the text-layer program is looked for (beside the running program), and whether it is there.
std::filesystem::path pdf_text_layer_program();
bool pdf_text_layer_available();

// The PDF's text layer, UTF-8, pages in order separated by one form feed ("\f"), cut to
// max_text_bytes. Throws PdfTextError.
std::string pdf_text_layer(const std::filesystem::path& pdf_path, const PdfTextLayerLimits& limits = {});

// A text-layer function: the text of the PDF at the path. An empty function stands for none.
using PdfTextFn = std::function<std::string(const std::filesystem::path&)>;

// The text without NUL and every other character below U+0020 except line feed and tab (carriage
// return and form feed go too); U+007F and above stay. Bytes that are not UTF-8 become U+FFFD.
std::string sanitize_text(std::string_view text);

// Non-overlapping matches, case-insensitive, of the words "xref", "trailer", "obj", "endobj",
// "stream", "endstream", the texts "/FlateDecode" and "/Type3", and cross-reference entries
// (five or more digits, white space, five or more digits, white space, "n"): PDF syntax that
// leaked into extracted text.
std::size_t internals_hit_count(std::string_view text);

// Digits (Unicode decimal and other digits) over characters; 1.0 for the empty text.
double digit_ratio(std::string_view text);

// Maximal runs of three or more ASCII letters.
std::size_t word_count(std::string_view text);

// How readable the text is, 0.0 to 1.0: 0.45 x printable ratio + 0.35 x min(1, words / 300)
// + 0.1 x digit penalty (1 up to a digit ratio of 0.35, 0 from 0.80) + 0.1 x internals penalty
// (1 - min(1, hits / 20)). 0.0 for the empty text. Linear in the text's length.
double quality_score(std::string_view text);

// The recognised text of the first `max_pages` pages, in page order, joined by blank lines. Only
// those pages are drawn (pdftoppm at `dpi`), into a private temporary folder that is always
// removed; the images are found by listing the folder. Pages are recognised in parallel on a
// bounded pool (each tesseract run on one thread; a process-wide bound on concurrent runs). Every
// program run has the time-out `timeout_s` and OCR_MEMORY_LIMIT_BYTES; the whole process group
// is killed on time-out. "" for `max_pages` of 0 or less. Throws OcrError.
std::string ocr_pdf_to_text(const std::filesystem::path& pdf_path, int max_pages = 36, int dpi = 200,
                            int timeout_s = 180);

// The mode as the extraction reads it: "fast" when absent or empty, lower-cased, trimmed.
std::string normalize_mode_tag(std::optional<std::string_view> mode_tag);

// The PDF's text and a record of how it was obtained: {"method" ("pdfminer", "ocr", "none"),
// "pdfminer_quality", "ocr_quality", "internals_hits", "word_count", "chars", "mode_tag"}.
// The text layer comes from `pdfminer_extract_fn` (none, or a failure, gives the empty text) and
// is cleaned with sanitize_text. Only in mode "heavy", and only when the layer scores below
// `min_quality`, holds PDF syntax or has fewer than 80 words, the pages are read by OCR; the OCR
// text replaces the layer when it is not empty and scores at least as well, or the layer held
// PDF syntax or had fewer than 80 words. Never throws for the PDF's sake.
std::pair<std::string, Json> extract_pdf_text(const std::filesystem::path& pdf_path,
                                              std::optional<std::string_view> mode_tag,
                                              const PdfTextFn& pdfminer_extract_fn, int max_pages_ocr = 36,
                                              int dpi = 200, double min_quality = 0.6);

// =============================================================================================
// Project folders

// Where the projects' files live: PROJECTS_ROOT and the running pack, as the back end resolved
// them at start. The back end installs them when its settings are installed.
struct ProjectFolders {
    std::filesystem::path PROJECTS_ROOT;
    std::string pack_id;
};
void install_project_folders(ProjectFolders folders);

// The installed folders. Throws std::logic_error before any were installed.
const ProjectFolders& project_folders();

// The folder of a project under `root`: <root>/<project id> for the general pack and
// <root>/<pack id>/<project id> for every other pack, since each pack's database numbers its own
// projects. Every place that derives a project's folder from its id goes through this function.
std::filesystem::path project_dir(const std::filesystem::path& root, std::string_view pack_id,
                                  std::int64_t project_id);

// The same under the installed PROJECTS_ROOT for the installed pack.
std::filesystem::path project_dir(std::int64_t project_id);

// =============================================================================================
// Project-file index
//
// One row of project_file_index per project file: place, name, type, size, SHA-256, extracted
// text and a JSON record of the extraction. Each database operation opens its own scope through
// `db_func` and commits its own writes; database failures reach the caller.

// A file's extension: from the last dot of its last path component, lower-cased; empty for a
// name without a dot, one whose only dots lead it, and one that ends in a dot.
std::string file_extension(std::string_view path);

// The cleaned text of a file chosen by its extension (".pdf" text layer, ".docx", ".xlsx" and
// ".xls" workbook, ".csv", text) from `file_bytes` when not empty, else from the file, and its
// metadata: {"filename", "extension", "extracted_at", ...the extractor's keys}, or on failure
// {"filename", "extension", "extracted_at", "error"} with empty text. Never throws.
std::pair<std::string, Json> extract_text_from_file(const std::filesystem::path& file_path,
                                                    std::string_view file_bytes = {});

// SHA-256 of the bytes, 64 lower-case hexadecimal digits.
std::string compute_sha256(std::string_view file_bytes);

// Extracts, hashes and upserts the file under `path` ("/" + filename when absent); answers
// {"id", "project_id", "filename", "path", "file_type", "size_bytes", "chars", "metadata"}.
Json index_project_file(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                        const std::string& filename, std::string_view file_bytes,
                        const std::optional<std::string>& path = std::nullopt);

// The project's rows of that user ordered by path: {"id", "path", "filename", "file_type",
// "size_bytes", "chars", "metadata", "created_at", "updated_at"} (no texts).
Json list_project_files(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id);

// The full row {"id", "path", "filename", "file_type", "size_bytes", "sha256", "extracted_text",
// "metadata", "created_at", "updated_at"} of the project and user, or null.
Json get_project_file(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                      std::int64_t file_id);
Json get_project_file_by_path(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                              const std::string& path);

// Deletes the row; true when one was deleted. Files on disk stay.
bool delete_project_file(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                         std::int64_t file_id);

// Every file's text under "=== <filename> (<file type>) ===", in path order, joined by blank
// lines and cut to the budget `max_chars` (the file that does not fit is cut and marked
// "\n[...truncated...]" when more than 500 characters of room are left, else left out).
std::string get_all_project_text(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                                 std::int64_t max_chars = 50000);

// An embedding callback: the query's vector, or nothing.
using EmbedFunc = std::function<std::optional<std::vector<double>>(const std::string&)>;

// Up to `top_k` items {"id", "filename", "file_type", "preview" (first 2000 characters), "chars"}
// of rows with text, in path order: those whose lower-cased preview holds the lower-cased query,
// or, when `embed_func` gives a vector, the first rows unfiltered.
Json search_project_files(const DbFunc& db_func, const EmbedFunc& embed_func, std::int64_t project_id,
                          std::int64_t user_id, const std::string& query, std::int64_t top_k = 5);

// Writes the content as a DOCX, a PDF or plain text (by the name's extension) to
// <project folder>/generated/<filename>, replacing a file of that name, indexes it under
// "/generated/<filename>" and answers the index record with "stored_path". The name must be a
// plain file name (std::invalid_argument otherwise, before anything is written); the file is
// written through a temporary name, never through a symbolic link, inside PROJECTS_ROOT.
Json write_project_file(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                        const std::string& filename, const std::string& content);

}  // namespace irvo::services
