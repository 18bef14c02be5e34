/*
 * Turns a tool's path argument into a full path inside the project folder, or throws. The text is
 * made absolute, its links are resolved, and the result is expressed relative to the folder before
 * _safe_resolve_under has the last word.
 */
#include <stdexcept>

#include "backend/filetools/file_tools_internal.h"
#include "backend/projects/projects.h"
#include "common/files/files.h"
#include "common/http/http_error.h"
#include "services/services.h"

namespace irvo::filetools {
namespace {

[[noreturn]] void refuse(std::string_view key, const std::string& path) {
    throw ToolPathRefused(std::string(key) + " must name a file inside the project folder: " + path);
}

}  // namespace

std::string confine_tool_path(std::int64_t project_id, std::string_view key, const Json& value, bool output) {
    if (!value.is_string()) {
        throw std::invalid_argument(std::string(key) + " must be text");
    }
    const std::string text = value.get<std::string>();
    // System calls stop at a NUL, so the path opened could differ from the one checked.
    if (text.empty() || text.find('\0') != std::string::npos) {
        refuse(key, text);
    }
    // A relative text starts from the process's working directory, not the project folder.
    const std::filesystem::path absolute = std::filesystem::absolute(text);
    const std::filesystem::path folder = services::project_dir(project_id);

    // The real path named, but for an output its own last component: a link there is refused, as
    // it would send the output wherever it points.
    std::filesystem::path real;
    if (output) {
        const std::filesystem::path name = absolute.filename();
        // A path such as "out/" has no last component to write to.
        if (name.empty() || name == "." || name == "..") {
            refuse(key, text);
        }
        real = resolve_path(absolute.parent_path()) / name;
        // symlink_status does not follow the link; an output that does not exist yet passes.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(real))) {
            throw ToolPathRefused(std::string(key) + " must not be a symbolic link: " + text);
        }
    } else {
        real = resolve_path(absolute);
    }

    // Both sides are resolved, or a folder reached through a link would not match. With folder
    // /p/1, /p/1/a.txt gives "a.txt" and /p/2/a.txt gives "../2/a.txt".
    const std::filesystem::path relative = real.lexically_relative(resolve_path(folder));
    if (relative.empty() || relative == ".") {
        refuse(key, text);
    }
    try {
        return projects::_safe_resolve_under(folder, relative.generic_string()).full().string();
    } catch (const HttpError&) {
        refuse(key, text);
    }
}

}  // namespace irvo::filetools
