#include <stdexcept>

#include "tarvel/filetools/file_tools_internal.h"
#include "tarvel/projects/projects.h"
#include "common/files/files.h"
#include "common/http/http_error.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::filetools {
namespace {

[[noreturn]] void refuse(std::string_view key, const std::string& path) {
    throw ToolPathRefused(std::string(key) + " must name a file inside the project folder: " + path);
}

// The real path named, but for an output its own last component: a link there is refused, as it
// would send the output wherever it points. Throws PathConfinementError as resolve_path does.
std::filesystem::path real_path_named(const std::filesystem::path& absolute, bool output, std::string_view key,
                                      const std::string& text) {
    if (!output) return resolve_path(absolute);
    const std::filesystem::path name = absolute.filename();
    if (name.empty() || name == "." || name == "..") {
        refuse(key, text);
    }
    const std::filesystem::path real = resolve_path(absolute.parent_path()) / name;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(real))) {
        throw ToolPathRefused(std::string(key) + " must not be a symbolic link: " + text);
    }
    return real;
}

}  // namespace

std::string confine_tool_path(std::int64_t project_id, std::string_view key, const Json& value, bool output) {
    const std::string text = tool_text_value(key, value);
    if (text.empty()) {
        refuse(key, text);
    }
    const std::filesystem::path absolute = std::filesystem::absolute(text);
    const std::filesystem::path folder = services::project_dir(project_id);

    std::filesystem::path relative;
    try {
        relative = real_path_named(absolute, output, key, text).lexically_relative(resolve_path(folder));
    } catch (const PathConfinementError&) {
        refuse(key, text);  // a NUL byte or a loop of links
    }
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
