/*
 * Resolves a program name to a path by testing the candidates made from PATH in order; the first
 * executable regular file wins, and no hit gives an empty string.
 */
#include "common/process/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/env/env.h"

namespace irvo {
namespace {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    // Directories can pass X_OK as well, so S_ISREG is what rules them out.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string search_path(std::string_view name) {
    if (name.empty()) return {};
    const std::string path = env_value("PATH").value_or(std::string(kDefaultSearchPath));
    for (const std::string& candidate : program_candidates(std::string(name), path)) {
        if (is_executable_file(candidate)) return candidate;
    }
    return {};
}

}  // namespace

std::string which(std::string_view name) {
    std::string found = search_path(name);
    if (found.empty() && name == "fd") found = search_path("fdfind");
    return found;
}

}  // namespace irvo
