#pragma once

// Helpers shared by several operations of this area; not part of its interface.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/files.h"
#include "common/json/json.h"

namespace irvo::routing {

// The lines of a confined file under the read model (see routing.h): read whole (regular files
// only, at most kProjectReadLimitBytes), decoded and split. Throws std::system_error.
std::vector<std::string> read_file_lines(const ConfinedPath& path);

// {"n", "text"} records of lines[first - 1 .. last - 1] (1-based, both within the lines).
Json numbered_lines(const std::vector<std::string>& lines, std::int64_t first, std::int64_t last);

// projects_tool_loop with its searches bounded by `search_budget` together.
Json projects_tool_loop(std::int64_t project_id, std::string_view user_text, std::chrono::milliseconds search_budget);

// The numbered window of lines max(1, start_line) to max(that, end_line) of a file, cut to the
// file: {"rel_path" (as given), "start_line", "end_line" (start_line + lines - 1), "lines"}.
// Throws the confinement errors and std::system_error when the file cannot be read (missing, a
// folder, not a regular file, over kProjectReadLimitBytes).
Json _project_read_slice(std::int64_t project_id, std::string_view rel_path, std::int64_t start_line,
                         std::int64_t end_line);

// Literal search strings of the loop (the first three chosen by the message's wording).
extern const std::array<std::string_view, 6> PROJECT_FILES_QUERIES;
extern const std::array<std::string_view, 5> PROJECT_OVERVIEW_QUERIES;
extern const std::array<std::string_view, 5> PROJECT_IMPROVE_QUERIES;
extern const std::array<std::string_view, 9> PROJECT_FALLBACK_QUERIES;

}  // namespace irvo::routing
