/*
 * Answers a request for a range of lines from one project file. The range is checked first, then
 * the root, then the resolved path, and the content is read only once the entry is known to be a
 * regular file within the size limit. Each failure becomes an HttpError whose status tells the
 * caller which step refused.
 */
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "tarvel/projects/projects.h"
#include "tarvel/routing/routing_internal.h"
#include "tarvel/routing/routing.h"
#include "common/http/http_error.h"

namespace irvo::routing {
namespace {

[[noreturn]] void too_large(const std::string& rel_path) {
    throw HttpError(413, "file too large to read: " + rel_path + " (the limit is " +
                             std::to_string(kProjectReadLimitBytes) + " bytes)");
}

}  // namespace

Json api_projects_read(const ProjectReadIn& request) {
    if (request.end_line < request.start_line) {
        throw HttpError(400, "end_line must be >= start_line");
    }
    const std::filesystem::path root = projects::_project_root_dir(request.project_id);
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) {
        throw HttpError(404, "project files root not found");
    }
    const ConfinedPath path = projects::_safe_resolve_under(root, request.rel_path);
    const std::optional<EntryStatus> status = confined_entry_status(path);
    if (!status || status->type != std::filesystem::file_type::regular) {
        throw HttpError(404, "file not found");
    }
    // Refuses by the size in the status, before any content is loaded into memory.
    if (status->stamp.size > kProjectReadLimitBytes) too_large(request.rel_path);
    std::vector<std::string> lines;
    try {
        // The system_error handler must stand before the one for std::exception, its base class,
        // or EFBIG would answer 500 instead of 413.
        lines = read_file_lines(path);
    } catch (const std::system_error& error) {
        if (error.code().value() == EFBIG) too_large(request.rel_path);  // it grew since
        throw HttpError(500, std::string("read failed: ") + error.what());
    } catch (const std::exception& error) {
        throw HttpError(500, std::string("read failed: ") + error.what());
    }
    const auto total = static_cast<std::int64_t>(lines.size());
    if (request.start_line - 1 >= total) {
        throw HttpError(416, "start_line out of range");
    }
    const std::int64_t last = std::min(request.end_line, total);
    return {{"ok", true},
            {"rel_path", request.rel_path},
            {"start_line", request.start_line},
            {"end_line", last},
            {"lines", numbered_lines(lines, request.start_line, last)},
            {"total_lines", total}};
}

}  // namespace irvo::routing
