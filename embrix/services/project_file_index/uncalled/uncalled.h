#pragma once

// The project-file index's functions that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <cstdint>
#include <string>

#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

// The full row of the project and user at `path`, as get_project_file answers it, or null.
// Instead: the routes and tools find a file by its id (get_project_file).
Json get_project_file_by_path(const DbFunc& db_func, UserId user_id, ProjectId project_id, const std::string& path);

// Every file's text under "=== <filename> (<file type>) ===", in path order, joined by blank
// lines and cut to the budget `max_chars` (the file that does not fit is cut and marked
// "\n[...truncated...]" when more than 500 characters of room are left, else left out).
// Instead: a turn reads project files through the file tools and their chunks' semantic context.
std::string get_all_project_text(const DbFunc& db_func, UserId user_id, ProjectId project_id,
                                 std::int64_t max_chars = 50000);

}  // namespace irvo::services
