#pragma once

// Project folders and the project-file index: where each project's files live, and one indexed
// row per project file with its extracted text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/db/db_scope_fwd.h"
#include "common/ids/ids.h"
#include "common/json/json.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {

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
std::filesystem::path project_dir(const std::filesystem::path& root, std::string_view pack_id, std::int64_t project_id);

// The same under the installed PROJECTS_ROOT for the installed pack.
std::filesystem::path project_dir(std::int64_t project_id);

// The folder beside a pack's project folders into which an archive moves a project's folder:
// <root>[/<pack id>]/archived/<project id>.
inline constexpr std::string_view kArchivedProjectsFolder = "archived";

// =============================================================================================
// Project-file index
//
// One row of project_file_index per project file: place, name, type, size, SHA-256, extracted
// text and a JSON record of the extraction. Each database operation opens its own scope through
// `db_func` and commits its own writes; database failures reach the caller.

// What ends a text that a limit cut, naming the limit ("extraction limit of 32 MiB"):
// "\n[...truncated: the text passed the <limit>...]".
std::string truncated_text_marker(std::string_view limit);

// What the project-file index puts at the end of a text that kMaxExtractedTextBytes cut; its
// metadata then holds "truncated": true.
inline const std::string kTruncatedTextMarker =
    truncated_text_marker("extraction limit of " + std::to_string(kMaxExtractedTextBytes >> 20) + " MiB");

// A file's extension: from the last dot of its last path component, lower-cased; empty for a
// name without a dot, one whose only dots lead it, and one that ends in a dot.
std::string file_extension(std::string_view path);

// The extensions of audio and video files. Their bytes are never read as text: extraction gives
// no text and the metadata {"type": "media", "chars": 0, "note": kMediaNote}.
inline constexpr std::array<std::string_view, 10> kMediaFileExtensions = {".mkv", ".avi", ".mov",  ".aac", ".mp3",
                                                                          ".mp4", ".m4a", ".webm", ".wav", ".flac"};
inline constexpr std::string_view kMediaNote = "Audio or video file: no text is extracted from it";

// Whether `extension` (its leading "." included, in any letter case) is one of kMediaFileExtensions.
bool is_media_extension(std::string_view extension);
// Whether the file name `name` ends in one of kMediaFileExtensions (after its last ".").
bool is_media_file_name(std::string_view name);

// The extensions of files read as plain text without a warning: notes, markup, data and source
// files. Any other extension (or none) is read as text too, with the metadata "warning"
// "Unknown extension <ext>, treated as text".
inline constexpr std::array<std::string_view, 13> kTextFileExtensions = {
    ".txt", ".md", ".markdown", ".json", ".xml", ".html", ".tsv", ".yaml", ".yml", ".py", ".js", ".ts", ".sql"};

// What the metadata of a PDF whose text layer holds no text says (a scan, or pages of images
// only): extraction reads the text layer alone, so such a file is indexed without text.
inline constexpr std::string_view kPdfNoTextNote =
    "PDF without a text layer (a scan or pages of images): no text was extracted from it";

// What a file holds that is not text (NUL bytes, or bytes that mostly are not UTF-8) and no reader
// of the table below reads: extraction gives no text and the metadata {"type": "binary",
// "chars": 0, "note": kBinaryNote}. Nothing of its bytes is shown or embedded as text.
inline constexpr std::string_view kBinaryNote = "Binary file: its content is not text, no text is extracted from it";

// The text of one file as its reader gives it, before any cleaning: at most
// kMaxExtractedTextBytes (`truncated` says when the limit cut it), and the reader's own
// metadata keys ("type" and its counts).
struct FileText {
    std::string text;
    Json meta = Json::object();
    bool truncated = false;
    // The text is cleaned already, as sanitize_text cleans it (FileTextOptions::clean).
    bool cleaned = false;
};

// How read_file_text reads a PDF. Without `text_layer`, by its text layer alone
// (pdf_text_layer): the text as the layer gives it, and a layer that cannot be read is thrown.
// With it, through extract_pdf_text with that function and `mode` (whose "heavy" reads a poor layer
// by OCR): the text comes cleaned, "[PDF INGEST] <log_as> <record>" is printed with
// extract_pdf_text's record when `log_as` is not empty, and a layer that could not be read, with
// no text of OCR in its place, is thrown as PdfLayerUnreadable.
struct PdfReading {
    PdfTextFn text_layer;
    std::string mode = "fast";
    std::string log_as;
};
inline constexpr std::string_view kPdfLayerUnreadable = "its text layer could not be read";
class PdfLayerUnreadable : public PdfTextError {
public:
    PdfLayerUnreadable() : PdfTextError(std::string(kPdfLayerUnreadable)) {}
};

// What a caller changes in read_file_text's reading.
struct FileTextOptions {
    // Only the documents and tables (the kinds registered as documents) go to a reader of their
    // own: a PDF, audio or video file is read as text like any other.
    bool documents_only = false;
    // Bytes that are not UTF-8 are dropped from a text read as text, instead of becoming U+FFFD.
    bool drop_invalid_utf8 = false;
    // A text read as text comes back cleaned as sanitize_text cleans it, in the same pass as its
    // decoding (FileText::cleaned says so); the other readers leave their text as it is.
    bool clean = false;
    PdfReading pdf;
};

// The one choice of reader by a file's extension, shared by every caller that needs a file's
// text: the kinds, their extensions and readers are the table `kFileKinds` (file_kind.cpp), each
// reader giving its own "type" (a PDF read as `options.pdf` says); any other file is read as
// UTF-8 text (type "text"), or gives no text when its bytes are not text (type "binary"). Reads
// `file_bytes` when not empty, else the file. The readers' failures are thrown.
FileText read_file_text(const std::filesystem::path& file_path, std::string_view file_bytes = {},
                        const FileTextOptions& options = {});

// The cleaned text of a file read by the reader its extension chooses (read_file_text with
// `options`) from `file_bytes` when not empty, else from the file, and its
// metadata: {"filename", "extension", "extracted_at", ...the extractor's keys}, or on failure
// {"filename", "extension", "extracted_at", "error"} with empty text. A text cut at
// kMaxExtractedTextBytes ends with kTruncatedTextMarker and its metadata holds "truncated":
// true. Never throws.
// When `read` is given, it receives read_file_text's own result as well (nothing on a failure).
std::pair<std::string, Json> extract_text_from_file(const std::filesystem::path& file_path,
                                                    std::string_view file_bytes = {},
                                                    const FileTextOptions& options = {}, FileText* read = nullptr);

// The texts the upload route read from PDF files, kept for the ingestion of the same bytes that
// follows, so that a PDF's text layer is read once per upload. Keyed by the bytes' SHA-256 and the
// file's extension; the oldest go first beyond a few (at most 64 MiB of text), and a text taken is
// gone. Safe from any thread.
void remember_file_text(const std::string& sha256, const std::string& extension, const FileText& read);
std::optional<FileText> take_remembered_file_text(const std::string& sha256, const std::string& extension);

// SHA-256 of the bytes, 64 lower-case hexadecimal digits.
std::string compute_sha256(std::string_view file_bytes);

// What a project file's index row holds besides its place and name.
struct ProjectFileExtract {
    std::uint64_t size_bytes = 0;
    std::string sha256;
    std::string text;
    Json metadata;  // the extraction metadata with the extra keys
};

// Hashes `file_bytes` and extracts their text as a file named `filename` (its extension chooses
// the reader); the keys of `extra_metadata` (an object) are added to the extraction metadata.
// Touches no database, so it may run before the file's name is settled. Throws only when the
// temporary copy the readers see cannot be written.
ProjectFileExtract extract_project_file(const std::string& filename, std::string_view file_bytes,
                                        const Json& extra_metadata = Json::object());

// Upserts the row of `filename` under `path` ("/" + filename when absent) with `extract`, whose
// metadata "filename" then names `filename` (not the temporary copy the readers saw); a row with
// the same path in the project is replaced and keeps its id. Answers the record as
// index_project_file does.
Json store_project_file(const DbFunc& db_func, UserId user_id, ProjectId project_id, const std::string& filename,
                        const ProjectFileExtract& extract, const std::optional<std::string>& path = std::nullopt);
// The same through a scope the caller opened, ending with a commit of its transaction.
Json store_project_file(DbScope& scope, UserId user_id, ProjectId project_id, const std::string& filename,
                        const ProjectFileExtract& extract, const std::optional<std::string>& path = std::nullopt);

// Extracts, hashes and upserts the file under `path` ("/" + filename when absent); answers
// {"id", "project_id", "filename", "path", "file_type", "size_bytes", "chars", "metadata"}. The
// keys of `extra_metadata` (an object) are added to the extraction metadata.
Json index_project_file(const DbFunc& db_func, UserId user_id, ProjectId project_id, const std::string& filename,
                        std::string_view file_bytes, const std::optional<std::string>& path = std::nullopt,
                        const Json& extra_metadata = Json::object());

// The project's rows of that user ordered by path: {"id", "path", "filename", "file_type",
// "size_bytes", "chars", "metadata", "created_at", "updated_at"} (no texts).
Json list_project_files(const DbFunc& db_func, UserId user_id, ProjectId project_id);

// The full row {"id", "path", "filename", "file_type", "size_bytes", "sha256", "extracted_text",
// "metadata", "created_at", "updated_at"} of the project and user, or null.
Json get_project_file(const DbFunc& db_func, UserId user_id, ProjectId project_id, std::int64_t file_id);

// Deletes the row; true when one was deleted. Files on disk stay.
bool delete_project_file(const DbFunc& db_func, UserId user_id, ProjectId project_id, std::int64_t file_id);

// An embedding callback: the query's vector, or nothing.
using EmbedFunc = std::function<std::optional<std::vector<double>>(const std::string&)>;

// Up to `top_k` items {"id", "filename", "file_type", "preview" (first kSearchPreviewChars
// characters), "chars"} of rows with text, in path order: those whose lower-cased preview holds
// the lower-cased query, or, when `embed_func` gives a vector, the first rows unfiltered.
inline constexpr std::int64_t kSearchPreviewChars = 2000;
inline constexpr std::int64_t kSearchTopK = 5;
Json search_project_files(const DbFunc& db_func, const EmbedFunc& embed_func, UserId user_id, ProjectId project_id,
                          const std::string& query, std::int64_t top_k = kSearchTopK);

// Writes the content as a DOCX, a PDF or plain text (by the name's extension) to
// <project folder>/generated/<filename>, replacing a file of that name, indexes it under
// "/generated/<filename>" and answers the index record with "stored_path". The name must be a
// plain file name (std::invalid_argument otherwise, before anything is written); the file is
// written through a temporary name, never through a symbolic link, inside PROJECTS_ROOT.
Json write_project_file(const DbFunc& db_func, UserId user_id, ProjectId project_id, const std::string& filename,
                        const std::string& content);

}  // namespace irvo::services
