#pragma once

// Helpers shared by several operations of this area; not part of its interface.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pqxx/types>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "common/json/json.h"

namespace irvo::knowledge {

// The name under which the text extraction records the PDF text extractor: `source` "poppler",
// its failures under "poppler_error".
inline constexpr const char* kPdfExtractorId = "poppler";

// The cleaned text of one file (clean_text_basic) and how it was obtained, read by the same
// readers as the project-file index (services::read_file_text). `meta` starts as
// {"source": "unknown"}; `source` then names the kind read: "poppler" a PDF's text layer
// (failures under "poppler_error"), "docx" a DOCX (failures under "docx_error"), "xlsx" a
// workbook (any other kind of file with a reader of its own: the reader's "type"), "text" a
// file ending in ".txt", ".md", ".csv", ".tsv", ".json", ".yaml", ".yml", ".py", ".js", ".ts" or
// ".sql", "fallback_text" any other text. A file that is no text
// ("binary") and audio or video ("media") give no text and their reader's `note`. A text that
// services::kMaxExtractedTextBytes cut ends in services::kTruncatedTextMarker and `meta`
// holds "truncated": true. Any other failure gives {"source": "unknown", "error": message}.
// Never throws. Given the file's SHA-256 (`sha256`), a text that the upload route read from the
// same bytes (services::take_remembered_file_text) is taken instead of reading the file again.
std::pair<std::string, Json> _extract_text_best_effort(const std::filesystem::path& file_path,
                                                       const std::string& sha256 = "");

// 0.0 for the empty text, 0.1 below 200 characters, else 0.65 x min(1, 1.2 x letter share)
// + 0.35 x max(0, 1 - 3 x share of code points below U+0009 or above U+007E), within [0, 1].
double _quality_score_simple(std::string_view text);

inline constexpr std::size_t kChunkChars = 1800;   // characters per chunk
inline constexpr std::size_t CHUNK_OVERLAP = 250;  // characters that neighbouring chunks share

// One window of a text: characters [start, end) and their text.
struct TextChunk {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
};

// Windows of `chunk_chars` characters, each starting `chunk_chars - overlap` after the one before;
// the last one ends with the text. No chunks for the empty text. Throws std::invalid_argument
// unless chunk_chars > overlap.
std::vector<TextChunk> _chunk_text(std::string_view text, std::size_t chunk_chars = kChunkChars,
                                   std::size_t overlap = CHUNK_OVERLAP);

// The most texts one embedding request carries, and the most bytes of text: a 40 MB text's
// chunks go in a few hundred requests of about 100 KB each.
inline constexpr std::size_t kEmbeddingBatchTexts = 64;
inline constexpr std::size_t kEmbeddingBatchBytes = 512 * 1024;

// One embedding per text, in order. The texts go to the cloud as memory::embedding_input_text
// makes them, blank ones left out, in requests of at most kEmbeddingBatchTexts texts and
// kEmbeddingBatchBytes bytes, one after the other. An answer that is not exactly
// kEmbeddingDimensions finite numbers that a single-precision column can hold, and every text of
// a request whose answer does not hold one vector per text, gets the zero vector. `missing`,
// when given, receives the number of texts that are not blank and still got the zero vector
// (the cloud gave them none). `cancelled`, when given, is asked before each request and while it
// is under way: true throws IngestionCancelled.
std::vector<memory::Embedding> _embed_texts_local(const std::vector<std::string>& texts, std::size_t* missing = nullptr,
                                                  const std::function<bool()>& cancelled = {});

// What an ingestion stores, made before any connection is opened: the file's hash, its cleaned
// text with its score and metadata, its chunks and one embedding per chunk.
struct PreparedIngestion {
    std::string sha256;
    std::string text;
    Json meta;
    double quality_score = 0.0;
    std::vector<TextChunk> chunks;
    std::vector<memory::Embedding> embeddings;
    std::size_t embeddings_missing = 0;
};

// Hashes, extracts, cleans, chunks and embeds the file at `file_path` (see
// ingest_project_file_to_db, knowledge/uncalled/uncalled.h); `filename` goes into the metadata.
// Throws for a file that cannot be read, and IngestionCancelled when `cancelled` answers true.
PreparedIngestion prepare_ingestion(const std::filesystem::path& file_path, std::string_view filename,
                                    const std::function<bool()>& cancelled = {});

// A test hook: when set, prepare_ingestion calls it with the file's path between hashing the file
// and reading its text, on the ingesting thread. The server never sets it; tests set it to do
// what may come between the two reads (a move of the project's folder, say). Empty clears it.
void set_ingestion_read_hook_for_tests(std::function<void(const std::filesystem::path&)> hook);
// Calls the hook, when one is set.
void run_ingestion_read_hook(const std::filesystem::path& file_path);

// Writes a prepared ingestion as the rows of project file `project_file_id` in one transaction on
// `con` (see ingest_project_file_to_db, knowledge/uncalled/uncalled.h), holding the file's
// registration first (a forget of it waits); throws when the registration is gone.
IngestionResult store_ingestion(storage::DbScope& con, UserId user_id, ProjectId project_id,
                                std::int64_t project_file_id, const PreparedIngestion& prepared);

// A cloud model's summary reply as it is stored: the reply written again as one-line JSON
// (", " and ": ", non-ASCII kept, keys in the reply's order) when the whole reply reads as a JSON
// object, else the reply trimmed.
std::string stored_summary_text(std::string_view reply);

// An embedding in the text form of the `vector` type, each number in the shortest form that
// reads back as the same single-precision value: "[0.5,-1,3.25e-07]".
std::string embedding_vector_text(const memory::Embedding& vector);

// A text column's value; "" for null.
std::string field_text(const pqxx::field& field);

// Where the registered copies of project `project_id`'s files lie: the `index` folder of the
// project's folder where it lies now (project_folder), relative to PROJECTS_ROOT.
std::filesystem::path project_copy_folder(UserId user_id, ProjectId project_id);
// The same read through `scope`, in its open transaction or a new one (left open).
std::filesystem::path project_copy_folder(storage::DbScope& scope, UserId user_id, ProjectId project_id);

// Writes `bytes` as <PROJECTS_ROOT>/<relative> (folders made as needed, no link followed below
// PROJECTS_ROOT, the old file replaced whole) and answers its absolute path.
std::filesystem::path write_project_copy(const std::filesystem::path& relative, std::string_view bytes);

// Removes a registered copy when `stored_path` lies below PROJECTS_ROOT; anything else, or a copy
// that is already gone, is left alone. Never throws.
void remove_project_copy(const std::string& stored_path);

// A registration of an upload's bytes (register_project_file_bytes).
struct Registration {
    std::int64_t id = 0;
    std::exception_ptr copy_failure;  // why the copy could not be written; null when it was
};

// register_project_file (knowledge/uncalled/uncalled.h), except that a copy that cannot be written (a full disk, say) still
// registers the file: its row names the bytes at the copy's place, where no copy lies then (an
// earlier version there is removed), and the failure comes back beside the row's id.
// Ingestion makes the missing copy from the upload's index row (restore_project_copy).
Registration register_project_file_bytes(storage::DbScope& scope, UserId user_id, ProjectId project_id,
                                         const std::string& filename, std::string_view bytes,
                                         const std::string& sha256);

// Writes `text`, all that is left of upload `filename` of the project, as its copy:
// <copy folder>/extracted/<filename>.txt (cut by fit_file_name). Answers its absolute path. The
// copy folder is read through `scope` when one is given (in its open transaction or a new one).
std::filesystem::path write_text_copy(UserId user_id, ProjectId project_id, const std::string& filename,
                                      std::string_view text);
std::filesystem::path write_text_copy(storage::DbScope& scope, UserId user_id, ProjectId project_id,
                                      const std::string& filename, std::string_view text);

// A registered file's copy as its registration names it when an ingestion reads it.
struct RegisteredCopy {
    std::int64_t id = 0;         // the project_files row
    std::string stored_path;     // as stored
    std::string sha256;          // as stored
    std::filesystem::path path;  // confined_stored_path of stored_path
};

// True when nothing (not even a link) lies at `copy`.
bool copy_is_missing(const std::filesystem::path& copy);

// For a registered file (`filename` of the project) whose copy is missing: writes its upload's
// index row text as its copy (write_text_copy) and records that copy as its bytes, both while the
// project's registrations are held (a move of the project's folder waits, so the copy is written
// where the project lies). When its registration no longer names the missing copy (a new upload
// came meanwhile, or the folder moved) or the copy is there again, nothing is written and nothing
// is answered. Throws when its upload has no index row, the copy cannot be written, and for
// database failures.
std::optional<std::filesystem::path> restore_project_copy(const RegisteredCopy& registered, UserId user_id,
                                                          ProjectId project_id, const std::string& filename);

// Inserts or updates the registration of `filename` in the project with the copy at `stored_path`
// holding bytes of this size and hash, in one transaction; answers the row's id and the path of
// an earlier copy that lay elsewhere ("" when none).
std::pair<std::int64_t, std::string> upsert_project_file_row(UserId user_id, ProjectId project_id,
                                                             const std::string& filename,
                                                             const std::string& stored_path, std::int64_t size_bytes,
                                                             const std::string& sha256);
// The same through `scope`, whose transaction already holds the project's registrations
// (hold_project_registrations), ending with the commit of its transaction.
std::pair<std::int64_t, std::string> upsert_project_file_row(storage::DbScope& scope, UserId user_id,
                                                             ProjectId project_id, const std::string& filename,
                                                             const std::string& stored_path, std::int64_t size_bytes,
                                                             const std::string& sha256);

// Records that the ingestion of registered file `project_file_id` failed for `reason`: one more
// failure, the reason and the time of its next attempt on its registration, and "ingestion" in
// its index row's metadata, in one transaction. Answers the wait before the next attempt, or
// nothing when the file has had `retry.attempts` attempts and is left failed (then printing
// "[PROJECT INGEST] left failed after <n> attempts: <filename> <reason>").
std::optional<std::chrono::milliseconds> record_ingestion_failure(std::int64_t project_file_id,
                                                                  const std::string& reason,
                                                                  const IngestionRetry& retry);

// Whether registered file `pf` is ingested, `e` being its extract (joined with LEFT JOIN
// project_file_extracts e ON e.project_file_id = pf.id): the extract holds the hash of the
// registered bytes and records no chunk left without embedding.
inline constexpr std::string_view kIngestedSql =
    "(e.project_file_id IS NOT NULL AND e.sha256 IS NOT DISTINCT FROM pf.sha256 AND "
    "NOT COALESCE(jsonb_exists(e.meta, 'embeddings_missing'), false))";

// Clears the recorded failures of a file that is now ingested, on the caller's connection.
void clear_ingestion_failure(storage::DbScope& scope, std::int64_t project_file_id);

// The start-up pass of ProjectFileIngestion::start: forgets registrations whose index row is gone,
// registers uploads that have only their index row (from its text), then queues, batch by batch,
// the registered files that are not ingested and not left failed (a file that waits for a retry
// after its wait), each batch ingested before the next is read. Ends
// early once `stopped` answers true. Failures print "[PROJECT INGEST] start-up failed: <failure>".
// `queue_after` queues a file to be ingested after the given wait.
void backfill_project_files(ProjectFileIngestion& ingestion, const IngestionRetry& retry,
                            const std::function<void(std::int64_t, std::chrono::milliseconds)>& queue_after,
                            const std::function<bool()>& stopped);

}  // namespace irvo::knowledge
