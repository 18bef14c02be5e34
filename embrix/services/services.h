#pragma once

// The document and media services that the launcher provides to the back end: the document
// generator (DOCX and PDF from body text, DOCX templates, DOCX to PDF) and the DOCX kit it is
// built on; the PDF text layer with its OCR fallback and quality scores; the project-file index;
// the video editing operations over ffmpeg and ffprobe, and the client of the outside video
// generation API.

#include <array>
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
#include "embrix/services/docx/docx.h"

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

// What the project-file index puts at the end of a text that MAX_EXTRACTED_TEXT_BYTES cut; its
// metadata then holds "truncated": true.
inline constexpr std::string_view TRUNCATED_TEXT_MARKER =
    "\n[...truncated: the text passed the extraction limit of 32 MiB...]";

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

// The extensions of audio and video files. Their bytes are never read as text: extraction gives
// no text and the metadata {"type": "media", "chars": 0, "note": MEDIA_NOTE}.
inline constexpr std::array<std::string_view, 10> MEDIA_FILE_EXTENSIONS = {".mkv", ".avi", ".mov", ".aac", ".mp3",
                                                                           ".mp4", ".m4a", ".webm", ".wav", ".flac"};
inline constexpr std::string_view MEDIA_NOTE = "Audio or video file: no text is extracted from it";

// Whether `extension` (its leading "." included, in any letter case) is one of MEDIA_FILE_EXTENSIONS.
bool is_media_extension(std::string_view extension);
// Whether the file name `name` ends in one of MEDIA_FILE_EXTENSIONS (after its last ".").
bool is_media_file_name(std::string_view name);

// The extensions of the documents and tables that have a reader of their own (not read as text).
inline constexpr std::array<std::string_view, 4> DOCUMENT_FILE_EXTENSIONS = {".docx", ".xlsx", ".xls", ".csv"};
// Whether `extension` (its leading "." included, in any letter case) is one of DOCUMENT_FILE_EXTENSIONS.
bool is_document_extension(std::string_view extension);

// What a file holds that is not text (NUL bytes, or bytes that mostly are not UTF-8) and no reader
// of the table below reads: extraction gives no text and the metadata {"type": "binary",
// "chars": 0, "note": BINARY_NOTE}. Nothing of its bytes is shown or embedded as text.
inline constexpr std::string_view BINARY_NOTE = "Binary file: its content is not text, no text is extracted from it";

// The text of one file as its reader gives it, before any cleaning: at most
// MAX_EXTRACTED_TEXT_BYTES (`truncated` says when the limit cut it), and the reader's own
// metadata keys ("type" and its counts).
struct FileText {
    std::string text;
    Json meta = Json::object();
    bool truncated = false;
};

// What a caller changes in read_file_text's reading.
struct FileTextOptions {
    // Only the documents and tables of DOCUMENT_FILE_EXTENSIONS go to a reader of their own: a
    // PDF, audio or video file is read as text like any other.
    bool documents_only = false;
    // Bytes that are not UTF-8 are dropped from a text read as text, instead of becoming U+FFFD.
    bool drop_invalid_utf8 = false;
};

// The one choice of reader by a file's extension, shared by every caller that needs a file's
// text: ".pdf" the PDF text layer (type "pdf"), ".docx" (type "docx"), ".xlsx" and ".xls" the
// workbook reader (type "xlsx"), ".csv" (type "csv"), audio and video no text (type "media"),
// anything else the bytes as UTF-8 text (type "text"), or no text when they are not text (type
// "binary"). Reads `file_bytes` when not empty, else the file. The readers' failures are thrown.
FileText read_file_text(const std::filesystem::path& file_path, std::string_view file_bytes = {},
                        const FileTextOptions& options = {});

// The cleaned text of a file chosen by its extension (".pdf" text layer, ".docx", ".xlsx" and
// ".xls" workbook, ".csv", no text for audio and video and for binary files, text) from
// `file_bytes` when not empty, else from the file (read_file_text with `options`), and its
// metadata: {"filename", "extension", "extracted_at", ...the extractor's keys}, or on failure
// {"filename", "extension", "extracted_at", "error"} with empty text. A text cut at
// MAX_EXTRACTED_TEXT_BYTES ends with TRUNCATED_TEXT_MARKER and its metadata holds "truncated":
// true. Never throws.
std::pair<std::string, Json> extract_text_from_file(const std::filesystem::path& file_path,
                                                    std::string_view file_bytes = {},
                                                    const FileTextOptions& options = {});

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

// Upserts the row of `filename` under `path` ("/" + filename when absent) with `extract`; a row
// with the same path in the project is replaced and keeps its id. Answers the record as
// index_project_file does.
Json store_project_file(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                        const std::string& filename, const ProjectFileExtract& extract,
                        const std::optional<std::string>& path = std::nullopt);

// Extracts, hashes and upserts the file under `path` ("/" + filename when absent); answers
// {"id", "project_id", "filename", "path", "file_type", "size_bytes", "chars", "metadata"}. The
// keys of `extra_metadata` (an object) are added to the extraction metadata.
Json index_project_file(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                        const std::string& filename, std::string_view file_bytes,
                        const std::optional<std::string>& path = std::nullopt,
                        const Json& extra_metadata = Json::object());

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

// =============================================================================================
// Video editing
//
// Each operation runs ffmpeg (and ffprobe where it needs a file's properties) as child processes
// and returns its `output_path` argument, or fails with VideoError and the operation's text.
// Paths are local files, relative ones taken against the working folder; confining them to a
// project is the caller's duty. Every program run:
//   - gets its arguments as a list, inputs as absolute "file:" paths with every protocol but the
//     plain file refused (so a disguised playlist fetches nothing), and no standard input;
//   - has a time-out of MEDIA_RUN_BASE_SECONDS plus MEDIA_RUN_SECONDS_PER_SECOND for each second
//     of its inputs (slowed-down output counted), never above MEDIA_RUN_MAX_SECONDS; at its end
//     the whole process group is killed and the run fails;
//   - waits its turn: at most MAX_CONCURRENT_MEDIA_RUNS run at once, in the whole process.
// Failures carry the tail of the program's error output (at most MEDIA_ERROR_TAIL_BYTES).
// Outputs are written under a temporary name in the output's folder and renamed into place only
// when the run succeeded, so a failed run leaves no partial file; an output that is one of the
// inputs is refused before anything runs.
// Numbers must be finite and lie in the ranges named below; a number goes into a command as an
// integer when it is whole, else in its shortest decimal form ("0.5", "0.3333333333333333").

// A failure of a video operation, with the text the caller shows.
class VideoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A number as it goes into a command or a video text: whole numbers as integers ("25", "19"),
// others in their shortest fixed-point form that reads back to the same value ("0.5", "0.00001").
// VideoError for a number that is not finite.
std::string number_text(double value);

inline constexpr int MAX_CONCURRENT_MEDIA_RUNS = 2;
inline constexpr int MEDIA_RUN_BASE_SECONDS = 120;
inline constexpr int MEDIA_RUN_SECONDS_PER_SECOND = 20;
inline constexpr int MEDIA_RUN_MAX_SECONDS = 4 * 3600;
inline constexpr int MEDIA_PROBE_TIMEOUT_SECONDS = 60;
inline constexpr std::size_t MEDIA_ERROR_TAIL_BYTES = 4000;

// Ranges of the numbers the operations take. Times and durations are seconds.
inline constexpr double MAX_MEDIA_SECONDS = 24 * 3600;
inline constexpr double MAX_TRANSITION_SECONDS = 60;
inline constexpr double MAX_VOLUME = 100;
inline constexpr double MIN_SPEED = 0.01;
inline constexpr double MAX_SPEED = 100;
inline constexpr std::int64_t MAX_FRAME_SIDE = 16384;
inline constexpr std::int64_t MAX_FONT_SIZE = 1000;
inline constexpr std::int64_t MAX_GIF_FPS = 120;

// The ffmpeg / ffprobe program: found on PATH, else at /opt/homebrew/bin, else at
// /usr/local/bin. VideoError "FFmpeg not found. Please install FFmpeg." / "FFprobe not found.
// Please install FFmpeg." when there is none.
std::string get_ffmpeg_path();
std::string get_ffprobe_path();

// The video information record, keys in this order: "duration" (seconds, 0.0 when unknown),
// "size_bytes" (0 when unknown), "format" (ffprobe's format name list, "" when unknown), then for
// each stream in order, a later one of a kind replacing the earlier one's values: a video stream
// sets "width", "height", "video_codec" and "fps" (its frame rate fraction divided out; 0.0 when
// the denominator is 0), an audio stream "audio_codec", "audio_channels" and "sample_rate" (text).
// VideoError "FFprobe failed: <error output>" when ffprobe fails.
Json get_video_info(const std::string& video_path);

// Joins the clips in order. One clip is copied (content and permissions). Without a transition
// (absent or empty) the clips are joined through a concat list: streams copied when every clip's
// streams match, else (or when copying fails) re-encoded; "FFmpeg concat failed: ...". With
// "crossfade" every clip (each needs video and audio) overlaps the next by `transition_duration`
// seconds (above 0, at most MAX_TRANSITION_SECONDS): "FFmpeg crossfade failed: ...". With "fade"
// each clip fades out at its end and the next fades in, then they are joined as without a
// transition: "FFmpeg fade failed: ..." when a clip cannot be faded. Any other transition:
// VideoError "Unknown transition: <name>. Available: ['crossfade', 'fade']". "No video paths
// provided" for an empty list.
std::string stitch_videos(const std::vector<std::string>& video_paths, const std::string& output_path,
                          const std::optional<std::string>& transition = std::nullopt, double transition_duration = 0.5);

// Cuts from `start_time` for `duration`, or up to `end_time` (not before the start), trying a
// stream copy first and re-encoding when that fails: "FFmpeg trim failed: ...".
std::string trim_video(const std::string& input_path, const std::string& output_path,
                       std::optional<double> start_time = std::nullopt, std::optional<double> end_time = std::nullopt,
                       std::optional<double> duration = std::nullopt);

// Puts the audio file's sound under the video: replacing the video's own sound (`replace`), or
// mixed into it (the video then needs a sound of its own), at `volume` (0 to MAX_VOLUME), starting
// `audio_start` seconds in (mix only), faded in and out over the given seconds: "FFmpeg add audio
// failed: ...". Reads the video's duration first.
std::string add_audio(const std::string& video_path, const std::string& audio_path, const std::string& output_path,
                      bool replace = false, double volume = 1.0, double audio_start = 0, double fade_in = 0,
                      double fade_out = 0);

// Plays the video `speed` times as fast (MIN_SPEED to MAX_SPEED), sound included: "FFmpeg speed
// change failed: ...".
std::string change_speed(const std::string& input_path, const std::string& output_path, double speed = 1.0);

// Scales to `width` or `height` (the other side following the picture), or fits the picture
// centred into both; a preset of the table (720p, 1080p, 4k, square, vertical, youtube, instagram,
// tiktok; any letter case) replaces both, an unknown one is ignored. Zero means not given; sizes at
// most MAX_FRAME_SIDE. "Must specify width, height, or preset" without any; "FFmpeg resize failed:
// ...".
std::string resize_video(const std::string& input_path, const std::string& output_path,
                         std::optional<std::int64_t> width = std::nullopt, std::optional<std::int64_t> height = std::nullopt,
                         const std::optional<std::string>& preset = std::nullopt);

// Draws `text` (UTF-8, shown exactly as given: never expanded nor read as filter syntax) at the
// position of the table (center, top, bottom, top-left, top-right, bottom-left, bottom-right; any
// other value is center), in `font_size` (1 to MAX_FONT_SIZE) and `font_color`, on a box of
// `bg_color` unless that is absent or empty, from `start_time` for `duration` seconds (to the end
// when absent or 0). Colours are a name or #RRGGBB[AA] / 0xRRGGBB[AA], optionally "@" and an
// opacity. "FFmpeg text overlay failed: ...".
std::string add_text_overlay(const std::string& input_path, const std::string& output_path, const std::string& text,
                             const std::string& position = "center", std::int64_t font_size = 48,
                             const std::string& font_color = "white",
                             const std::optional<std::string>& bg_color = std::string("black@0.5"),
                             double start_time = 0, std::optional<double> duration = std::nullopt);

// The named parameters of apply_filter: blur `strength` (0 to 100, default 5); brightness
// `value` (-1 to 1, default 0.1), contrast `value` (-1000 to 1000, default 1.2), saturation
// `value` (0 to 3, default 1.5).
struct FilterOptions {
    std::optional<double> strength;
    std::optional<double> value;
};

// Applies one of the filters blur, sharpen, grayscale, sepia, brightness, contrast, saturation,
// vintage, vignette, mirror, flip, reverse (exact names): VideoError "Unknown filter: <name>.
// Available: ['blur', ...]" for any other name; "FFmpeg filter failed: ...".
std::string apply_filter(const std::string& input_path, const std::string& output_path, const std::string& filter_name,
                         const FilterOptions& options = {});

// Writes the sound as "mp3", "aac" or "wav" (any other format: mp3): "FFmpeg extract audio
// failed: ...".
std::string extract_audio(const std::string& input_path, const std::string& output_path,
                          const std::string& format = "mp3");

// An endlessly looping GIF of `duration` seconds from `start_time`, `width` pixels wide (1 to
// MAX_FRAME_SIDE) at `fps` frames a second (1 to MAX_GIF_FPS): "FFmpeg GIF creation failed: ...".
std::string create_gif(const std::string& input_path, const std::string& output_path, double start_time = 0,
                       double duration = 5, std::int64_t width = 480, std::int64_t fps = 15);

// Runs an operation by its short name ("get_info", "stitch", "trim", "add_audio", "speed",
// "resize", "text", "filter", "extract_audio", "gif") with its arguments by name from `args` (the
// operations' parameter names; absent ones take the defaults). Answers {"success": true, "info"}
// for get_info, {"success": true, "output_path"} for the others, {"success": false, "error"} for
// a failure, an argument of the wrong kind or an unknown name ("Unknown tool: <name>. Available:
// [...]"). Never throws.
Json run_video_tool(const std::string& tool_name, const Json& args);

// run_video_tool with its failures thrown instead of answered: {"success": true, ...} or the
// operation's own failure (VideoError, or std::system_error for a file that cannot be made),
// VideoError for an argument of the wrong kind or an unknown name. Every argument is read and
// checked before any program runs.
Json call_video_tool(const std::string& tool_name, const Json& args);

// =============================================================================================
// Video generation API client
//
// A client of an outside video generation HTTP API (bearer key passed by the caller). Every
// operation answers a record with `ok`; failures are `ok` false with `error` and never thrown,
// except a failure of the caller's progress callback.

// The jobs endpoint: IRVO_SORA_BASE_URL (its trailing "/" removed) followed by "/v1/videos";
// "https://api.openai.com/v1/videos" when that is not set.
std::string SORA_BASE_URL();

// Largest video download kept in memory.
inline constexpr std::size_t MAX_VIDEO_DOWNLOAD_BYTES = 512 * 1024 * 1024;

// Starts a job: a JSON body {"prompt", "model", "size", "seconds" (as text)}, or a multipart form
// of the same fields with the image as the part "input_reference" when `input_image` holds bytes.
// {"ok": true, "video_id", "status" ("queued" when missing), "progress" (0 when missing)}; a status
// of 400 or more: "Sora API error <status>: <body>".
Json create_video(const std::string& api_key, const std::string& prompt, const std::string& model = "sora-2-pro",
                  const std::string& size = "1280x720", std::int64_t seconds = 8,
                  const std::optional<std::string>& input_image = std::nullopt);

// {"ok": true, "video_id", "status" (null when missing), "progress" (0 when missing), "error"
// (the API's value, null when missing)}; "Status check failed: <status>". An id that is not one the
// API gives (letters, digits, "_", "-" and inner "."), which would change the path, is refused
// with "Invalid video id" here and in download_video.
Json get_video_status(const std::string& api_key, const std::string& video_id);

// {"ok": true, "video_bytes" (binary), "content_type" ("video/mp4" when missing), "size_bytes"};
// "Download failed: <status>". At most MAX_VIDEO_DOWNLOAD_BYTES.
Json download_video(const std::string& api_key, const std::string& video_id);

// Called after each status check with the status and the progress.
using VideoProgressCallback = std::function<void(const Json& status, const Json& progress)>;
// Waits between status checks; the default sleeps.
using VideoSleep = std::function<void(std::chrono::duration<double> seconds)>;

// Creates the job, asks for its status every `poll_interval` seconds until it is "completed" (then
// answers the download) or "failed" (its error, or "Generation failed"), or until the waits add up
// to `max_wait` ("Timeout after <max_wait>s"). A failed create or status check is answered as it is.
// A `poll_interval` that is not above 0 (which would poll for ever) is refused before anything is
// sent.
Json generate_video_sync(const std::string& api_key, const std::string& prompt, const std::string& model = "sora-2-pro",
                         const std::string& size = "1792x1024", std::int64_t seconds = 4, double max_wait = 300,
                         double poll_interval = 10, const VideoProgressCallback& progress_callback = {},
                         const std::optional<std::string>& input_image = std::nullopt, const VideoSleep& sleep = {});

}  // namespace irvo::services
