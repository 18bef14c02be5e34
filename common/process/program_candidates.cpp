#include "common/process/process.h"
#include "common/text/split_join.h"

namespace irvo {

std::vector<std::string> program_candidates(const std::string& program, std::string_view path) {
    if (program.find('/') != std::string::npos) return {program};
    std::vector<std::string> candidates;
    for (const std::string_view dir : split_on(path, ":")) {
        // An empty entry would mean the current folder: never searched.
        if (!dir.empty()) candidates.push_back(std::string(dir) + "/" + program);
    }
    return candidates;
}

}  // namespace irvo
