#pragma once

// Internal to the workspace diff applier.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace irvo::codeedit {

// One run of an apply tool: its exit status (127 when no tool is there, 124 after the time-out)
// and its standard output followed by its standard error, trimmed.
struct ToolRun {
    int code = 0;
    std::string log;
};

// The text of a C-style quoted name as git writes it ("a/my file.c", "a/caf\303\251"), starting at
// the opening quote; sets `consumed` to the length through the closing quote. nullopt when the
// text is not one.
std::optional<std::string> unquote_c_style(std::string_view text, std::size_t& consumed);

// The two names of a "diff --git " line (the text after that prefix): quoted names decoded,
// unquoted names with blanks split where both name the same file, otherwise the first two
// whitespace-separated fields. nullopt when there are fewer than two fields.
std::optional<std::pair<std::string, std::string>> git_header_names(std::string_view rest);

// Checks every path a diff names against the workspace root (normalised, absolute) and answers
// the header paths (the set the diff touches) or the refusal text.
std::variant<std::set<std::string>, std::string> check_diff_paths(std::string_view diff, const std::string& root_norm);

// Runs one command in the workspace root, bounded in time.
ToolRun run_tool(const std::vector<std::string>& cmd, const std::filesystem::path& root);

// The dry run (`check_only`) or the real application of the patch file in the root: git's apply
// command in a git working tree when git is installed, else the patch program.
ToolRun run_apply(bool check_only, const std::filesystem::path& root, const std::filesystem::path& patch_file);

}  // namespace irvo::codeedit
