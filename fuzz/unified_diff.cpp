// Fuzz target: a stored git-style unified diff, its paths read and checked against a workspace
// (headers, ---/+++ lines, renames and copies, quoted names) before any tool would apply it.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_workspace.h"
#include "tarvel/codeedit/workspace_diff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const irvo::fuzz::FuzzWorkspace workspace;
    static const bool filled = (workspace.reset(), true);
    (void)filled;
    const std::string_view diff(reinterpret_cast<const char*>(data), size);
    (void)irvo::codeedit::check_diff_paths(diff, workspace.root().lexically_normal().string());
    std::size_t consumed = 0;
    (void)irvo::codeedit::unquote_c_style(diff, consumed);
    (void)irvo::codeedit::git_header_names(diff);
    return 0;
}
