#pragma once

// Runs a reference tool (rg, git, …) over a tree for the benchmarks.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/process/process.h"

namespace irvo::bench {

// Runs a program over the tree, its output read and dropped; false when it did not end well
// (exit status 0 or 1, as rg and grep end when they find nothing).
inline bool run_tool(std::vector<std::string> argv, const std::filesystem::path& root) {
    ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.working_dir = root;
    spec.timeout = std::chrono::minutes(10);
    spec.on_stdout = [](std::string_view) { return true; };
    const ProcessResult result = run_process(spec);
    return result.outcome == ProcessOutcome::Exited && result.exit_code <= 1;
}

}  // namespace irvo::bench
