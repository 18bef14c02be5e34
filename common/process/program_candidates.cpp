#include "common/process/process.h"

namespace irvo {

std::vector<std::string> program_candidates(const std::string& program, std::string_view path) {
    if (program.find('/') != std::string::npos) return {program};
    std::vector<std::string> candidates;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view dir = path.substr(start, end - start);
        // An empty entry would mean the current folder: never searched.
        if (!dir.empty()) candidates.push_back(std::string(dir) + "/" + program);
        start = end + 1;
    }
    return candidates;
}

}  // namespace irvo
