/*
 * Reads a range of lines from a project file as evidence, fitting the range to the file instead of
 * refusing it; read errors are left to the caller.
 */
#include <algorithm>

#include "tarvel/projects/projects.h"
#include "tarvel/routing/routing_internal.h"
#include "tarvel/routing/routing.h"

namespace irvo::routing {

Json _project_read_slice(std::int64_t project_id, std::string_view rel_path, std::int64_t start_line,
                         std::int64_t end_line) {
    const std::filesystem::path root = projects::_project_root_dir(project_id);
    const std::vector<std::string> lines = read_file_lines(projects::_safe_resolve_under(root, rel_path));
    const auto total = static_cast<std::int64_t>(lines.size());
    const std::int64_t first = std::max<std::int64_t>(1, start_line);
    const std::int64_t last = std::min(std::max(first, end_line), total);
    return {{"rel_path", std::string(rel_path)},
            {"start_line", first},
            {"end_line", std::max(last, first - 1)},
            {"lines", numbered_lines(lines, first, last)}};
}

}  // namespace irvo::routing
