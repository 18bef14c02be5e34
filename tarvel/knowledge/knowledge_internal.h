#pragma once

// Helpers shared by several operations of this area; not part of its interface.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "common/json/json.h"

namespace irvo::knowledge {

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

// The start-up pass of ProjectFileIngestion::start: forgets registrations whose index row is gone,
// registers uploads that have only their index row (from its text), then queues, batch by batch,
// the registered files that are not ingested, each batch ingested before the next is read. Ends
// early once `stopped` answers true. Failures print "[PROJECT INGEST] start-up failed: <failure>".
void backfill_project_files(ProjectFileIngestion& ingestion, const std::function<bool()>& stopped);

}  // namespace irvo::knowledge
