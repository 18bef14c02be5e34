#pragma once

// Workspace memory: the per-workspace memory document held in
// `workspace_session_memory.memory_json`.

#include <cstdint>

#include "common/json/json.h"

namespace irvo::wsmemory {

// Updates the project memory (`project_v1`) of the workspace's memory document. The supported key
// of `updates` is `file_structure` with an object value: it replaces `file_structure` whole and
// sets `file_structure_updated` to the current local time (ISO 8601). `project_v1.updated_at` is
// set the same way, then the whole document is written back (the row is made when missing) and
// committed. The row is locked from the read to the write, so a concurrent writer of the document
// waits rather than being overwritten. Answers {"ok": true, "project": the project memory} or,
// printing "[PROJECT MEM] Update error: <why>", {"ok": false, "error": why}; never throws.
Json update_project_memory(std::int64_t workspace_id, const Json& updates);

}  // namespace irvo::wsmemory
