/*
 * Builds a git or patch command line and hands it to run_tool, which runs it in the root; both
 * tools strip one leading path component.
 */
#include <sys/stat.h>

#include "tarvel/codeedit/workspace_diff.h"
#include "common/process/process.h"

namespace irvo::codeedit {

ToolRun run_apply(bool check_only, const std::filesystem::path& root, const std::filesystem::path& patch_file) {
    struct stat info {};
    // A ".git" that is a file, as in a linked worktree, does not count, so patch is used there.
    const bool git_tree = ::stat((root / ".git").c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    std::vector<std::string> cmd;
    if (git_tree && !which("git").empty()) {
        // Hooks stay off: the workspace's own configuration names no program that runs here.
        cmd = {"git", "-c", "core.hooksPath=/dev/null", "apply", "-p1", "--whitespace=nowarn"};
        if (check_only) cmd.push_back("--check");
    } else if (!which("patch").empty()) {
        cmd = {"patch", "-p1", "--batch", "--forward"};
        if (check_only) cmd.push_back("--dry-run");
        // Stays last here because the file name pushed below is its argument.
        cmd.push_back("-i");
    } else {
        return {
            127,
            "No apply tool found. Install 'git' or 'patch' (this system has no built-in fallback apply to enable)."};
    }
    cmd.push_back(patch_file.string());
    return run_tool(cmd, root);
}

}  // namespace irvo::codeedit
