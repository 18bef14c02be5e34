#pragma once

// Helpers shared by several operations of this area; not part of its interface.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "common/json/json.h"

namespace irvo::knowledge {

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
// ingest_project_file_to_db); `filename` goes into the metadata. Throws for a file that cannot be
// read, and IngestionCancelled when `cancelled` answers true.
PreparedIngestion prepare_ingestion(const std::filesystem::path& file_path, std::string_view filename,
                                    const std::function<bool()>& cancelled = {});

// Writes a prepared ingestion as the rows of project file `project_file_id` in one transaction on
// `con` (see ingest_project_file_to_db).
IngestionResult store_ingestion(storage::DbScope& con, std::int64_t project_id, std::int64_t project_file_id,
                                std::int64_t user_id, const PreparedIngestion& prepared);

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
// project's folder where it lies now (its stored root_dir when that lies below PROJECTS_ROOT,
// else its usual place), relative to PROJECTS_ROOT.
std::filesystem::path project_copy_folder(std::int64_t project_id, std::int64_t user_id);

// Writes `bytes` as <PROJECTS_ROOT>/<relative> (folders made as needed, no link followed below
// PROJECTS_ROOT, the old file replaced whole) and answers its absolute path.
std::filesystem::path write_project_copy(const std::filesystem::path& relative, std::string_view bytes);

// Removes a registered copy when `stored_path` lies below PROJECTS_ROOT; anything else, or a copy
// that is already gone, is left alone. Never throws.
void remove_project_copy(const std::string& stored_path);

// Inserts or updates the registration of `filename` in the project with the copy at `stored_path`
// holding bytes of this size and hash, in one transaction; answers the row's id and the path of
// an earlier copy that lay elsewhere ("" when none).
std::pair<std::int64_t, std::string> upsert_project_file_row(std::int64_t project_id, std::int64_t user_id,
                                                             const std::string& filename,
                                                             const std::string& stored_path,
                                                             std::int64_t size_bytes, const std::string& sha256);

// Records that the ingestion of registered file `project_file_id` failed for `reason`: one more
// failure, the reason and the time of its next attempt on its registration, and "ingestion" in
// its index row's metadata, in one transaction. Answers the wait before the next attempt, or
// nothing when the file has had `retry.attempts` attempts and is left failed (then printing
// "[PROJECT INGEST] left failed after <n> attempts: <filename> <reason>").
std::optional<std::chrono::milliseconds> record_ingestion_failure(std::int64_t project_file_id,
                                                                  const std::string& reason,
                                                                  const IngestionRetry& retry);

// Clears the recorded failures of a file that is now ingested.
void clear_ingestion_failure(std::int64_t project_file_id);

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
