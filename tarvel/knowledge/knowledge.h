#pragma once

// Project knowledge pipeline: ingestion of a project file into its text extract, overlapping
// chunks and one embedding per chunk; per-file and per-project summaries written by the cloud
// model and cached in the database; the short project snippet put into chat prompts.
//
// Tables (created by the storage area's init_db): project_files, project_file_extracts,
// project_file_chunks, project_file_chunk_embeddings, project_file_summaries, project_summaries.
// Lengths, budgets and cuts count Unicode code points.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "common/ids/ids.h"
#include "common/json/json.h"

namespace irvo::knowledge {

// =============================================================================================
// Ingestion

// An ingestion stopped because its ProjectFileIngestion stops; nothing of it was written.
class IngestionCancelled : public std::runtime_error {
public:
    IngestionCancelled() : std::runtime_error("the ingestion was cancelled") {}
};

struct IngestionResult {
    std::string sha256;                   // of the file's bytes, 64 lower-case hexadecimal digits
    std::int64_t extracted_chars;         // characters of the cleaned text
    double quality_score;                 // 0 to 1
    std::int64_t chunk_count;             // chunks cut from the cleaned text
    std::int64_t embeddings_missing = 0;  // chunks with text that the cloud gave no embedding
};

// =============================================================================================
// Project files in the running server
//
// Every upload to a project, audio and video aside, is registered as a `project_files` row: its
// `filename` is the upload's name (the name of its index row, "/" + filename being that row's
// path), and its bytes are kept at <project folder>/index/<filename>, the project folder being
// where the project's folder lies now (archived or not). Files that were uploaded before this
// register existed have only their index row's text: it is kept, as text, at
// <project folder>/index/extracted/<filename>.txt. So is the text of an upload whose copy could
// not be written (a full disk), once its ingestion is tried again.
//
// A registered file is ingested in the background by the process's ProjectFileIngestion: at most
// kIngestionWorkers files at once, never one file twice at the same time. A file is ingested when
// its extract holds the hash of its registered bytes and every chunk with text has an embedding.
// A failed ingestion, or one that left chunks without embedding, is recorded with the file
// (`project_files`.`ingest_failures`, `ingest_error`, `ingest_retry_at`) and under the key
// "ingestion" of its index row's metadata ({"status": "retrying" or "failed", "error",
// "attempts"}), and tried again after a wait that grows fourfold each time (a start keeps the
// wait), up to IngestionRetry::attempts attempts in all; after the last it is left failed until
// the file is uploaded again. Summaries are not made here: the chat turns make them
// when they first need them.

// Removes the registration of `filename` in project `project_id` of `user_id`: its
// `project_files` row with its extract, chunks, embeddings and summary, and its copy on disk.
// Nothing happens when it has none. Database failures reach the caller.
void forget_project_file(UserId user_id, ProjectId project_id, const std::string& filename);

// Holds the registrations of project `project_id` of `user_id` until `con`'s transaction ends.
// What changes them takes turns this way: an upload's registration, a missing copy restored, and
// a move of the project's folder (archive, restore), which holds them from before the folder moves
// until its files' new paths are committed. An ingestion holds them for a moment once it has read
// its file: if the folder moved meanwhile, it sees the new path then, and reads the file again.
void hold_project_registrations(storage::DbScope& con, UserId user_id, ProjectId project_id);

// Where project `project_id`'s folder lies now (archived or not), relative to PROJECTS_ROOT: its
// stored root_dir when that lies below PROJECTS_ROOT, else its usual place
// (services::project_dir), or archived/<id> beside it (services::kArchivedProjectsFolder) while
// the project is archived. Read through `con`, in its open transaction or a new one (left open).
// What puts a file into the folder reads it after hold_project_registrations in that transaction
// and keeps the transaction until the file is there and its path stored: no move of the folder
// comes between, and the file moves with the folder after.
std::filesystem::path project_folder(storage::DbScope& con, UserId user_id, ProjectId project_id);

// A test hook: called with the file's name when an upload's copy (its registered copy, or an audio
// or video file's media copy) has its bytes written ahead and is about to be put into its
// project's folder, with no transaction open and nothing held that an archive or restore waits
// for: a test moves the project's folder meanwhile. Empty clears it.
void set_upload_copy_hook_for_tests(std::function<void(const std::string&)> hook);
// Calls the hook, when one is set.
void run_upload_copy_hook(const std::string& filename);

// After project `project_id`'s folder moved from `from` to `to` (archive, restore): the
// registered files that lay below `from` are recorded below `to`, on `con` (the caller commits,
// and holds the project's registrations from before the move: hold_project_registrations).
void move_project_file_paths(storage::DbScope& con, UserId user_id, ProjectId project_id,
                             const std::filesystem::path& from, const std::filesystem::path& to);

// The real path (links resolved) of a stored file path read from the database when it lies
// inside PROJECTS_ROOT or UPLOADS_DIR; otherwise nothing, and the line
// "[PROJECT FILES] skipped a stored path outside the project and upload folders: <path>" is printed.
std::optional<std::filesystem::path> confined_stored_path(std::string_view stored_path);

inline constexpr std::size_t kIngestionWorkers = 2;  // files ingested at once
inline constexpr std::int64_t kBackfillBatch = 32;   // files registered or queued per start-up step

// How often a failing file is ingested, and how long it waits before its first retry (each later
// wait is kRetryWaitFactor times the one before: 30 s, 2 min, 8 min).
inline constexpr int kRetryWaitFactor = 4;
struct IngestionRetry {
    int attempts = 4;
    std::chrono::milliseconds first_wait{30000};
};

// Background ingestion of registered project files. Nothing runs before start(); files queued
// before then wait for it.
class ProjectFileIngestion {
public:
    ProjectFileIngestion();
    // Stops: pending files stay for the next start, and the ingestions under way are cancelled
    // (their embedding requests abandoned), nothing of them written.
    ~ProjectFileIngestion();
    void stop();
    ProjectFileIngestion(const ProjectFileIngestion&) = delete;
    ProjectFileIngestion& operator=(const ProjectFileIngestion&) = delete;

    // Starts `workers` ingestion threads and, with `backfill`, one thread that brings the store up
    // to date with the project-file index once, in batches of kBackfillBatch files, each batch
    // ingested before the next is read: index rows of uploads without a registration are
    // registered (from their text), registrations whose index row is gone are forgotten, and
    // registered files that are not ingested and not left failed are queued. Only the first call
    // starts anything, and none after stop().
    void start(std::size_t workers = kIngestionWorkers, bool backfill = true, IngestionRetry retry = {});

    // Queues the file, to be ingested as soon as a worker is free.
    void queue(std::int64_t project_file_id);

    // Registers an upload as register_project_file (uncalled/uncalled.h) does, through `scope`
    // (the caller's connection, no transaction open) for bytes whose SHA-256 (64 lower-case
    // hexadecimal digits) the caller has already computed, and queues its ingestion. When its copy cannot be
    // written (a full disk, say), the file is registered without one, its failure is printed
    // ("[PROJECT INGEST] failed: <filename> <failure>"), recorded and shown as a failed ingestion
    // is, and it is tried again after its wait, its copy then made from its index row's text.
    // Any other failure is printed the same way and leaves the upload to the next start, which
    // registers it from its index row. Never throws.
    void register_upload(storage::DbScope& scope, UserId user_id, ProjectId project_id, const std::string& filename,
                         std::string_view bytes, const std::string& sha256);

    // Blocks until no queued file is due and none is being ingested (or the object stops).
    void wait_until_idle();

    // Ingests one registered file now, on the caller's thread: nothing when it is ingested (or no
    // longer registered), else why not, after printing "[PROJECT INGEST] failed: <filename>
    // <failure>" or, for one that left chunks without embedding, "[PROJECT INGEST] <filename>: <n>
    // of <m> chunks without embedding". The file's text and embeddings are made before any
    // connection is opened; a file whose copy is missing gets one from its upload's index row
    // text first (see register_upload); when its registration changed meanwhile (uploaded again,
    // its project archived or restored), the registration is read again, at most three times in
    // all. An ingested file's recorded failures are cleared with its rows. With
    // `unless_done_within`, a file already ingested, or one that has failed that many times, is
    // left as it is. Throws IngestionCancelled when `cancelled` answers true.
    static std::optional<std::string> ingest_registered_file(std::int64_t project_file_id,
                                                             const std::function<bool()>& cancelled = {},
                                                             std::optional<int> unless_done_within = std::nullopt);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The process's ingestion (made at first use, started by the server's start-up step).
ProjectFileIngestion& project_file_ingestion();

// =============================================================================================
// Summaries

// The summary of one project file written by the cloud model from its stored extract, cached by
// the extract's content hash: a stored summary made from the same hash and not blank is returned
// (trimmed) without a cloud call. nullopt when the file has no extract for this project and user
// or its text is blank. Otherwise the reply is stored (as one-line JSON when it is a JSON object,
// else trimmed) and returned. Database and cloud failures reach the caller, and the stored row
// then stays as it was. No connection is held during the cloud call.
std::optional<std::string> ensure_project_file_summary_cached(UserId user_id, ProjectId project_id,
                                                              std::int64_t project_file_id);

// The summary of a whole project made anew by the cloud model from its files' summaries (missing
// ones made first by ensure_project_file_summary_cached; a failure there prints
// "[PROJECT SUMMARY] file summary generation failed: <name> <kind>: <message>" and lists the file
// with an empty summary), stored and returned. A project without files has its stored summary
// deleted and gives nullopt without a cloud call. Database and cloud failures of its own steps
// reach the caller, and the stored row then stays as it was.
std::optional<std::string> ensure_project_summary_cached(UserId user_id, ProjectId project_id);

// A short text about the project for a chat prompt, from the stored summaries only: a
// "[PROJECT_SUMMARY]" block with the project's purpose, then the file lines ("- <name>:
// <one-liner>"): up to 40 when the message asks about the project as a whole, otherwise up to 8,
// behind a "[PROJECT_FILE]" block with the line of a file the message names. "" when nothing is
// stored. Reads only; database failures reach the caller.
std::string get_project_summary_injection_snippet(UserId user_id, ProjectId project_id, std::string_view user_text);

}  // namespace irvo::knowledge
