#pragma once

// The video service's functions that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <string>

#include "common/json/json.h"

namespace irvo::services {

// Runs an operation by its short name ("get_info", "stitch", "trim", "add_audio", "speed",
// "resize", "text", "filter", "extract_audio", "gif") with its arguments by name from `args` (the
// operations' parameter names; absent ones take the defaults). Answers {"success": true, "info"}
// for get_info, {"success": true, "output_path"} for the others, {"success": false, "error"} for
// a failure, an argument of the wrong kind or an unknown name ("Unknown tool: <name>. Available:
// [...]"). Never throws.
// Instead: the project video tools use call_video_tool, which throws rather than answering failures.
Json run_video_tool(const std::string& tool_name, const Json& args);

}  // namespace irvo::services
