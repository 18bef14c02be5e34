#pragma once

// The knowledge area's functions that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/storage/storage.h"
#include "common/ids/ids.h"

namespace irvo::knowledge {

// Progress label of an answer that searches the web, by the seconds since it began:
// "Searching the web…" below 4 s, "Reading sources…" below 10 s, "Writing response…" from
// then on (also for NaN). Each label ends in the single character U+2026.
// Instead: a turn's status is "Searching the web…" or "Thinking…" (turn's call_general_cloud).
std::string_view status_phase_text(double elapsed_s);

// Replaces the extract, chunks and chunk embeddings of project file `project_file_id` with those
// of the file at `file_path`, and removes the file's cached summary. The file is hashed, its text
// extracted and cleaned, cut into chunks and every chunk embedded first; then all of the file's
// rows are written in one transaction on `con` (the caller's connection, left open), committed
// at its end: no transaction is held while the cloud answers. A failure leaves the file's rows as
// they were and rolls the transaction back, with whatever the caller had left uncommitted on
// `con`. Throws for a file that cannot be read (hashing), a database failure, and
// std::runtime_error "embed count mismatch: got <n> vecs for <m> chunks" when the stored chunks
// and the embeddings differ in number. A chunk the cloud gives no vector gets the zero vector;
// when a chunk with text got none, the extract's `meta` records their number under
// "embeddings_missing", so that the file is known to need another ingestion. (The running
// server's ingestion makes the text and embeddings before it opens any connection.)
// Instead: project_file_ingestion runs prepare_ingestion, then store_ingestion on a connection.
IngestionResult ingest_project_file_to_db(storage::DbScope& con, UserId user_id, ProjectId project_id,
                                          std::int64_t project_file_id, const std::filesystem::path& file_path,
                                          std::string_view filename);

// Registers the upload `filename` (a plain name, as the upload route makes it) of project
// `project_id` of `user_id` with `bytes` as its content: writes the bytes to the file's place
// (replacing an earlier copy) and inserts its `project_files` row, or updates the row already
// registered under that name (one row per name and project; the row keeps its id, and a copy at
// another place is removed). Answers the row's id. Throws for a name that is not plain, a folder
// or file that cannot be written (the file is then registered without a copy, see
// ProjectFileIngestion::register_upload) and database failures.
// Instead: the upload route calls ProjectFileIngestion::register_upload.
std::int64_t register_project_file(UserId user_id, ProjectId project_id, const std::string& filename,
                                   std::string_view bytes);

}  // namespace irvo::knowledge
