#pragma once

// Workspace memory: the per-workspace memory document held in
// `workspace_session_memory.memory_json` (code pack only), the texts the cloud model writes into
// it and the prompt blocks built from it.
//
// The document is one JSON object per workspace. Its writers share it key by key: every write
// changes only the writer's own top-level keys, in one statement that merges them into the
// stored object, so a key written by one writer is never lost to another writing at the same
// moment. A writer whose new value depends on its old one (the project memory, the history)
// holds the row locked from its read to its write.
//
// Apart from the two row helpers of the stored document, no function here throws: failures come
// back as {"ok": false, "error": text} (or an empty text for the prompt blocks) after the log line
// each one names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/storage/storage.h"
#include "common/ids/ids.h"
#include "common/json/json.h"

namespace irvo::wsmemory {

// ---------------------------------------------------------------------------------------------
// The stored document

// The stored document of the workspace as it is, null when there is no row; read on a connection
// of its own. Throws on a database failure.
Json read_memory_document(std::int64_t workspace_id);

// The stored document cut down to its key `index_config`, for the full index (which would
// otherwise read back the whole file list of its last run): an object gives an object holding that
// key alone (null when missing), any other document comes as it is, null when there is no row.
// Read on the caller's connection.
Json read_index_config_document(storage::DbScope& scope, std::int64_t workspace_id);

// Makes the workspace's row when missing: an empty document, stamped now. Does not commit.
// Throws on a database failure.
void ensure_memory_row(storage::DbScope& scope, std::int64_t workspace_id);

// ---------------------------------------------------------------------------------------------
// The project memory (`project_v1`)

// Decisions kept by add_project_decision (the oldest go first).
inline constexpr std::size_t kMaxProjectDecisions = 20;

// The project memory, or {} when the workspace has no document, the document has no (or an
// empty) `project_v1`, or the read fails (printing "[PROJECT MEM] Load error: <why>").
Json get_project_memory(std::int64_t workspace_id);

// Merges `updates` into the project memory, key by key in their order: `goals` and
// `next_steps` lists replace; `architecture`, `tech_stack` and `preferences` objects are merged
// one level deep into the stored object; a `file_structure` object replaces and stamps
// `file_structure_updated`; anything else is stored as given. Then stamps `updated_at` and
// stores `project_v1` (the row is made when missing). Answers {"ok": true, "project": the
// project memory as stored} or, printing "[PROJECT MEM] Update error: <why>",
// {"ok": false, "error": why}.
Json update_project_memory(std::int64_t workspace_id, const Json& updates);

// Appends {"date": today (local, "%Y-%m-%d"), "decision", "reason"} to `decisions`, keeping the
// newest kMaxProjectDecisions.
Json add_project_decision(std::int64_t workspace_id, const Json& decision, const Json& reason);

// Appends `step` to `next_steps` unless an equal text is listed (the list is stored either way).
Json add_next_step(std::int64_t workspace_id, const Json& step);

// Removes every entry of `next_steps` equal to `step` (the list is stored either way).
Json complete_next_step(std::int64_t workspace_id, const Json& step);

// Appends {"item", "priority"} to `tech_debt`.
Json add_tech_debt(std::int64_t workspace_id, const Json& item, const Json& priority = "medium");

// The four list operations above answer what update_project_memory answers. Their list is read
// and stored under one row lock, so operations running at once all land. A stored list that is
// not a list, or a read that fails, answers {"ok": false, "error"} and stores nothing.

// Lists the file `path` (relative to the workspace root, "/" separated) in the project memory's
// `file_structure`, a map from a directory ("" for the root) to the sorted names of its files: its
// name joins its directory's list unless it is listed already, in which case nothing is stored.
// Answers {"ok": true, "added": whether the name was new, "project"}, or {"ok": false, "error"}
// when the stored map or list is of another kind or the database fails.
Json add_to_file_structure(std::int64_t workspace_id, const std::string& path);

// ---------------------------------------------------------------------------------------------
// Texts written by the cloud model after file changes
//
// Each makes one call to "/api/local/chat" (30 s for the whole exchange; the bearer key only
// when `local_api_key` is not empty) and stores its text with a time stamp key.

// `snippet`: two or three lines on what the codebase is, from the indexed file list ("claude-
// haiku-3-5", at most 400 characters). {"ok": true, "snippet"}.
Json update_workspace_snippet(std::int64_t workspace_id,
                              const std::optional<std::string>& local_api_key = std::nullopt);

// `workspace_summary`: the project context from the indexed files still on disk
// ("claude-haiku-4-5-20251001"; an answer over 1500 characters is cut to about 1000 and "...").
// {"ok": true, "summary"}. Another user's workspace is not found.
Json update_workspace_summary(UserId user_id, WorkspaceId workspace_id,
                              const std::optional<std::string>& local_api_key = std::nullopt);

// `workspace_history`: one line "[%H:%M %m/%d/%y] <entry>" appended from the last six of
// `recent_messages` ("claude-haiku-4-5-20251001"), keeping the newest lines within 800
// characters. The line is appended to the history as stored at the moment of writing, so lines
// added by turns running at once all stay. {"ok": true, "entry"}.
Json update_workspace_history(std::int64_t workspace_id, const Json& recent_messages,
                              const std::optional<std::string>& local_api_key = std::nullopt);

}  // namespace irvo::wsmemory
