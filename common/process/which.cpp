#include "common/process/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace irvo {
namespace {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string search_path(std::string_view name) {
    if (name.empty()) return {};
    std::string program(name);
    if (program.find('/') != std::string::npos) return is_executable_file(program) ? program : "";
    const char* env_path = std::getenv("PATH");
    std::string path = env_path != nullptr ? env_path : "/bin:/usr/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {  // an empty entry would mean the current folder: not searched
            std::string candidate = dir + "/" + program;
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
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
