#pragma once

// What the project file API, the search loop and the semantic context share inside this area.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/files.h"
#include "common/json/json.h"

namespace irvo::routing {

// The lines of a confined file under the read model (see routing.h): read whole (regular files
// only, at most PROJECT_READ_LIMIT_BYTES), decoded and split. Throws std::system_error.
std::vector<std::string> read_file_lines(const ConfinedPath& path);

// {"n", "text"} records of lines[first - 1 .. last - 1] (1-based, both within the lines).
Json numbered_lines(const std::vector<std::string>& lines, std::int64_t first, std::int64_t last);

// projects_tool_loop with its searches bounded by `search_budget` together.
Json projects_tool_loop(std::int64_t project_id, std::string_view user_text, std::chrono::milliseconds search_budget);

}  // namespace irvo::routing
