/*
 * Applies the newest stored diff of a workspace to the files under its root and records the
 * outcome on the change event it came from. The root and the diff's paths are checked before the
 * diff is written to a temporary file, which a dry run and then the real run read. Refusals before
 * the dry run leave the event untouched; from there on both results are recorded. Database scopes
 * are opened per step, so the event helpers hold none while the tools run.
 */
#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "tarvel/codeedit/codeedit.h"
#include "tarvel/codeedit/workspace_diff.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/files/files.h"
#include "common/http/temp_file.h"
#include "common/text/white_space.h"

namespace irvo::codeedit {
namespace {

Json refusal(const std::string& error) {
    return Json{{"ok", false}, {"error", error}};
}

// stat follows links, so a link to a folder counts as one; a path that cannot be examined counts
// as none.
bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct ChangeEvent {
    std::int64_t id;
    std::string patch_unified;
};

std::optional<ChangeEvent> newest_usable_event(WorkspaceId ws_id) {
    storage::DbScope scope = storage::db();
    // The filter skips events without a usable diff, so a newer event with an empty patch does not
    // hide an older one that has hunks.
    const pqxx::result rows = scope.exec(
        "SELECT id, patch_unified FROM workspace_change_events "
        "WHERE workspace_id = $1 AND patch_unified IS NOT NULL AND patch_unified <> '' "
        "AND strpos(patch_unified, 'diff --git') > 0 AND strpos(patch_unified, '@@') > 0 "
        "ORDER BY id DESC LIMIT 1",
        ws_id);
    if (rows.empty()) return std::nullopt;
    return ChangeEvent{rows[0]["id"].as<std::int64_t>(), rows[0]["patch_unified"].as<std::string>()};
}

// applied_at is set for failed attempts too: apply_ok tells whether the patch went in, not
// applied_at.
void record_attempt(std::int64_t event_id, bool ok, const std::string& apply_log, const std::string& dry_run_log) {
    storage::DbScope scope = storage::db();
    scope.exec(
        "UPDATE workspace_change_events SET applied_at = NOW(), apply_ok = $2, apply_log = $3, "
        "apply_dry_run_log = $4 WHERE id = $1",
        event_id, ok, apply_log, dry_run_log);
    scope.commit();
}

// What the tools read: the stored diff from its first non-blank character on, ending in a line
// feed. Its end stays as stored: a last context line of one blank is part of its hunk.
std::string tool_input(const std::string& patch_unified) {
    std::string text = ltrim(patch_unified);
    if (!text.ends_with('\n')) text += '\n';
    return text;
}

}  // namespace

Json apply_latest_workspace_patch_v1(UserId uid, WorkspaceId ws_id) {
    const std::optional<storage::WorkspaceRow> workspace = storage::find_workspace(uid, ws_id);
    // An unknown workspace gives an empty root and so ends in the same refusal as a bad folder.
    const std::string root = workspace ? workspace->root_path : "";
    // A relative root would depend on the server's working folder: it names no workspace.
    if (root.empty() || !root.starts_with('/') || !is_folder(root)) {
        return refusal("Workspace root_path is not a directory: " + root);
    }
    const std::optional<ChangeEvent> event = newest_usable_event(ws_id);
    if (!event) return refusal("No change events found for this workspace.");
    // The trimmed copy serves only the checks; the tools get tool_input, because trimming the end
    // could cut a blank context line off the last hunk.
    const std::string diff = trim(event->patch_unified);
    // Stricter than the query by the blank after "diff --git". An event refused here ends the
    // call; no older one is tried.
    if (diff.find("diff --git ") == std::string::npos) {
        return refusal("patch_unified does not look like a git-style unified diff (missing 'diff --git').");
    }

    const std::string root_norm = normpath(root);
    auto checked = check_diff_paths(diff, root_norm);
    // A string in the variant is the reason for refusal; otherwise it holds the set of paths the
    // diff touches.
    if (auto* refused = std::get_if<std::string>(&checked)) return refusal(*refused);
    const std::set<std::string>& touched = std::get<std::set<std::string>>(checked);
    if (touched.empty()) return refusal("No file paths detected in patch.");

    const TempFile patch_file;  // removed on every way out
    {
        // The inner block closes the file before a tool opens it, and the flush makes a failed
        // write show in the stream's state while it can still be reported.
        std::ofstream out(patch_file.path(), std::ios::binary | std::ios::trunc);
        out << tool_input(event->patch_unified);
        out.flush();
        if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + patch_file.path().string());
    }
    const std::filesystem::path work_root = resolve_path(root_norm);

    // The dry run comes first so that a diff that does not fit is turned away before the real run
    // starts.
    const ToolRun dry_run = run_apply(true, work_root, patch_file.path());
    if (dry_run.code != 0) {
        record_attempt(event->id, false, "DRY RUN FAILED", dry_run.log);
        return Json{{"ok", false}, {"event_id", event->id}, {"error", "Dry-run failed."}, {"dry_run_log", dry_run.log}};
    }
    const ToolRun real_run = run_apply(false, work_root, patch_file.path());
    const bool ok = real_run.code == 0;
    record_attempt(event->id, ok, real_run.log, dry_run.log);
    // A failed real run answers with the same keys as a success and no "error"; callers must look
    // at "ok" and "apply_log".
    return Json{{"ok", ok},
                {"event_id", event->id},
                {"touched_paths", Json(std::vector<std::string>(touched.begin(), touched.end()))},
                {"dry_run_log", dry_run.log},
                {"apply_log", real_run.log}};
}

}  // namespace irvo::codeedit
