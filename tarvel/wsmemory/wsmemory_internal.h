#pragma once

// What the files of this area share and nothing outside it uses.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarvel/storage/storage.h"
#include "common/json/json.h"

namespace irvo::wsmemory {

// The stored document of the workspace as it is, null when there is no row. With `lock` the row
// is held until the scope's transaction ends. Throws on a database failure.
Json read_memory_document(storage::DbScope& scope, std::int64_t workspace_id, bool lock = false);

// Makes the row when missing (empty) and reads its document locked until the scope's
// transaction ends, so that writers whose new value depends on the old one take turns.
Json lock_memory_document(storage::DbScope& scope, std::int64_t workspace_id);

// A stored document as an object: {} for null or an empty value; throws std::runtime_error when
// it is something other than an object.
Json document_object(const Json& stored);

// Merges the top-level keys of `keys` into the stored document in one statement (the row is
// made when missing; a stored value that is not an object is replaced) and sets `updated_at` to
// the server's time. Every other key stays as the database holds it at that moment. Does not
// commit.
void store_memory_keys(storage::DbScope& scope, std::int64_t workspace_id, const Json& keys);

// A failure of a list operation's own (a stored list that is not a list): answered, not printed.
class ListOperationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the project memory under a row lock, asks `updates_for` for the updates to apply to it
// (it may throw ListOperationError), applies them as update_project_memory does, stores
// `project_v1` and commits; null updates leave the row as it was. Answers as update_project_memory does; a ListOperationError is
// answered without a line.
Json change_project_memory(std::int64_t workspace_id, const std::function<Json(const Json& project)>& updates_for);

// The stored list under `key` of the project memory: [] when absent or empty; throws
// ListOperationError when it is something else.
Json stored_list(const Json& project, const std::string& key);

// Lists "- <path> (<size_bytes> bytes)", one line a row, of the workspace's index rows.
struct IndexedFile {
    std::string path;
    std::int64_t size_bytes = 0;
};
std::vector<IndexedFile> indexed_files(std::int64_t workspace_id);
std::string file_list(const std::vector<IndexedFile>& files);

// One call of the cloud chat for a workspace text: {"messages": [{"role": "user", "content":
// prompt}], "model", "pack_id": "code"} with a 30-second limit. Answers the status and, for 200,
// the reply text ("" when missing, null or empty); throws when the exchange fails or a 200 answer
// is not an object or its reply is not text.
struct HaikuAnswer {
    int status = 0;
    std::string reply;
};
HaikuAnswer ask_haiku(const std::string& prompt, const std::string& model,
                      const std::optional<std::string>& local_api_key);

// Stores `text` under `key` and the current local time under `key` + "_updated", on a connection
// of its own, and commits.
void store_workspace_text(std::int64_t workspace_id, const std::string& key, const std::string& text);

// The text under `key` of a document: "" when absent or empty; throws when it is not text.
std::string document_text(const Json& document, const std::string& key);

// The failure answer {"ok": false, "error": text}.
Json failure(const std::string& text);

}  // namespace irvo::wsmemory
