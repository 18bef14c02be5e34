#pragma once

// The workspace memory's functions that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <cstdint>
#include <string>
#include <vector>

#include "common/ids/ids.h"
#include "common/json/json.h"

namespace irvo::wsmemory {

// ---------------------------------------------------------------------------------------------
// Prompt blocks

// "## CACHED FILES (unchanged - no need to re-read)" followed by the text of every indexed file
// of the workspace that is at most 125000 bytes and not of a known binary suffix, each cut to
// 30000 characters; "" when there is none, the workspace is not `user_id`'s, or anything fails.
// Logs which files were read by the model since they last changed and which were not.
// Instead: the code-pack prompt takes turn's workspace_memory_parts; the model reads files by tool.
std::string _build_file_cache_block(UserId user_id, WorkspaceId workspace_id);

// The markdown block of the project memory and the index results for a code-pack prompt; "" when
// there is nothing worth showing (50 characters or fewer) or anything fails (printing
// "[WORKSPACE MEM] Error: <why>").
// Instead: the code-pack prompt takes the memory document's parts (turn's workspace_memory_parts).
std::string _get_workspace_session_v1_block(std::int64_t workspace_id);

// ---------------------------------------------------------------------------------------------
// The session plan record (`session_v1`)

// The non-empty trimmed text forms of the entries of `x` (a JSON list; anything else gives none),
// the first `cap` of them.
std::vector<std::string> _as_str_list(const Json& x, int cap);

// Stores the plan in `plan_json_text` (its stretch from the first "{" to the last "}") as
// `session_v1` {"goal", "focus_files", "decisions" (the plan's risks), "next_steps", "tests"},
// replacing the earlier record. A plan with nothing in it stores nothing; a failure prints
// "[MEMV1][ERR] <kind>: <why>" and stores nothing.
// Instead: the code pack's memory changes through update_project_memory and the add_* tools.
void _upsert_workspace_session_v1_from_plan(std::int64_t workspace_id, const std::string& plan_json_text);

}  // namespace irvo::wsmemory
