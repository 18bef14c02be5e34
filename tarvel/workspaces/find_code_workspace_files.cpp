/*
 * Finds workspace files by a name or path pattern. A pattern with a slash or backslash goes to the
 * glob walk, any other to fd, and when that first finder yields nothing, find runs as the
 * fallback. The output of both child processes passes through RecordReader, which cuts it into
 * paths and can end the run early. Paths that come back absolute are made relative to the root
 * before the answer is built.
 */
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/http/http_error.h"
#include "common/log.h"
#include "common/process/process.h"
#include "common/text/lines.h"
#include "common/text/split_join.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"
#include "common/text/wildcard_pattern.h"

namespace irvo::workspaces {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Longest run of each finder.
constexpr seconds kFinderTimeout{30};
// The paths a search answers when it names no `max_results`, and the most it may name.
constexpr std::int64_t kDefaultResults = 50;
constexpr std::int64_t kMaxResults = 500;

// These patterns mean every file: fd gets the regular expression "." for them, and find drops its
// name test.
bool is_match_all(const std::string& pattern) {
    return pattern == "**/*" || pattern == "*" || pattern == "**" || pattern == ".";
}

// The path pattern relative to the root. A ".." component, or an absolute pattern outside the
// root, would search outside the workspace: 400 "path escapes workspace root".
std::string relative_pattern(const std::string& pattern, const GuardedWorkspace& workspace) {
    // The copy with its backslashes turned serves only this check, so "a\..\b" is refused too.
    // Whole components are compared, so "a..b" passes. The answer is cut from the pattern as
    // given.
    std::string text = pattern;
    std::replace(text.begin(), text.end(), '\\', '/');
    for (const std::string_view component : split_on(text, "/")) {
        if (component == "..") throw HttpError(400, "path escapes workspace root");
    }
    if (!pattern.starts_with('/')) return pattern;
    for (const std::string& root : {normpath(workspace.root), workspace.real_root.string()}) {
        const std::string prefix = root.ends_with('/') ? root : root + "/";
        if (pattern.starts_with(prefix)) return pattern.substr(prefix.size());
    }
    throw HttpError(400, "path escapes workspace root");
}

// Splits NUL-terminated records as they arrive; a record that is not UTF-8 names a file that no
// answer can name back, so it is left out.
class RecordReader {
public:
    explicit RecordReader(std::function<bool(std::string)> take) : take_(std::move(take)) {}
    // A record cut between two pieces waits in pending_ for its NUL: "a\0b" and then "c\0" give
    // "a" and "bc". False means that the taker wants no more. The buffer is not trimmed then, so
    // another feed would hand out the same records again.
    bool feed(std::string_view piece) {
        pending_.append(piece);
        std::size_t start = 0;
        // The loop's step also runs on continue, so a skipped record is passed over and not met
        // again.
        for (std::size_t end; (end = pending_.find('\0', start)) != std::string::npos; start = end + 1) {
            std::string record = pending_.substr(start, end - start);
            if (record.empty() || !is_valid_utf8(record)) continue;
            if (!take_(std::move(record))) return false;
        }
        pending_.erase(0, start);
        return true;
    }

private:
    std::function<bool(std::string)> take_;
    std::string pending_;
};

// Strategy 2: fd for a name pattern. Nothing when fd is missing or fails.
std::vector<std::string> run_fd(const std::string& pattern, const std::filesystem::path& root, std::int64_t limit) {
    const std::string fd = which("fd");
    std::vector<std::string> found;
    if (fd.empty()) return found;
    ProcessSpec spec;
    // "--" keeps a pattern that starts with "-" from being read as an option. Because --hidden
    // brings in dot folders, .git must be excluded by name. By default fd also skips files that
    // ignore files name, which find does not, so such a file can still turn up through the
    // fallback.
    spec.argv = {fd,
                 "--type",
                 "f",
                 "--hidden",
                 "--exclude",
                 ".git",
                 "--exclude",
                 "node_modules",
                 "--exclude",
                 "__pycache__",
                 "--max-results",
                 std::to_string(limit),
                 "--print0",
                 "--",
                 is_match_all(pattern) ? "." : pattern,
                 root.string()};
    spec.working_dir = root;
    spec.timeout = kFinderTimeout;
    spec.output_cap = kChildMessageBytes;
    // This taker never stops the run, since --max-results already bounds the list.
    RecordReader reader([&](std::string path) {
        found.push_back(std::move(path));
        return true;
    });
    spec.on_stdout = [&](std::string_view piece) { return reader.feed(piece); };
    const ProcessResult result = run_process(spec);
    if (result.outcome == ProcessOutcome::NotFound) return {};
    // An fd that exists but cannot be started throws, so the search ends here without trying find.
    if (result.outcome == ProcessOutcome::NotExecutable || result.outcome == ProcessOutcome::StartFailed) {
        throw std::runtime_error(result.error);
    }
    // Paths gathered before the failure are dropped, and the empty list sends the caller on to
    // find.
    if (!result.ok()) return {};  // an error, a pattern fd does not take, or its time-out
    return found;
}

// Strategy 3: find, streamed and stopped once `limit` files are kept.
std::vector<std::string> run_find(const std::string& pattern, bool path_pattern, const std::string& match_pattern,
                                  const std::filesystem::path& root, std::size_t limit) {
    ProcessSpec spec;
    // With -mindepth 1 the root itself is not tested, so a workspace folder that is itself named
    // node_modules is not pruned.
    spec.argv = {"find", root.string(), "-mindepth", "1", "("};
    const bool everything = is_match_all(pattern) || path_pattern;
    for (const char* name : {".git", "node_modules", "__pycache__"}) {
        // A plain name search leaves __pycache__ unpruned, so find can answer files there that fd
        // excludes.
        if (!everything && std::string_view(name) == "__pycache__") continue;
        // The "-o" goes only between names: the last argument is "(" just before the first one.
        if (spec.argv.back() != "(") spec.argv.push_back("-o");
        spec.argv.insert(spec.argv.end(), {"-name", name});
    }
    spec.argv.insert(spec.argv.end(), {")", "-type", "d", "-prune", "-o", "-type", "f"});
    if (everything) {
        spec.argv.insert(spec.argv.end(), {"-not", "-name", ".DS_Store"});
    } else {
        // A name without a leading "*" is widened to match anywhere: "conf" becomes "*conf*".
        // "*.py" stays as it is and must match up to the end of the name.
        spec.argv.insert(spec.argv.end(), {"-name", pattern.starts_with('*') ? pattern : "*" + pattern + "*"});
    }
    spec.argv.push_back("-print0");
    spec.working_dir = root;
    spec.timeout = kFinderTimeout;
    spec.output_cap = kChildMessageBytes;

    std::vector<std::string> found;
    const WildcardPattern wanted(match_pattern);
    RecordReader reader([&](std::string path) {
        // find's -name sees only the last component, so a path pattern is matched here against the
        // path below the root. A path that does not match is skipped without counting towards the
        // limit.
        if (path_pattern) {
            std::string relative = relative_to_root(path, root.string());
            std::replace(relative.begin(), relative.end(), '\\', '/');
            if (!wanted.matches(relative)) return true;
        }
        found.push_back(std::move(path));
        // With a limit of 50, the 50th kept path answers false. The run then ends as Stopped,
        // which counts as success below.
        return found.size() < limit;
    });
    spec.on_stdout = [&](std::string_view piece) { return reader.feed(piece); };
    const ProcessResult result = run_process(spec);
    switch (result.outcome) {
        case ProcessOutcome::Exited:
        case ProcessOutcome::Stopped:
            break;
        // A time-out is an error even when some paths were already kept.
        case ProcessOutcome::TimedOut:
            throw HttpError(500,
                            "find failed: no result within " + std::to_string(kFinderTimeout.count()) + " seconds");
        default:
            throw HttpError(
                500, "find failed: " + (result.error.empty() ? std::string(to_string(result.outcome)) : result.error));
    }
    // The exit status counts only when find ended by itself, not when the limit stopped it.
    if (result.outcome == ProcessOutcome::Exited && result.exit_code != 0) {
        const std::string why = trim(decode_utf8_replace(result.stderr_text));
        // Some folder could not be read: the files it listed still stand, but an empty list would
        // pass a failure off as "nothing found".
        if (found.empty()) {
            throw HttpError(500,
                            "find failed: " + (why.empty() ? "exit status " + std::to_string(result.exit_code) : why));
        }
        log_line("[FIND FILES] find ended with status " + std::to_string(result.exit_code) + ": " + one_line(why));
    }
    return found;
}

}  // namespace

Json find_code_workspace_files(std::int64_t workspace_id, const Json& payload) {
    require_code_pack();
    const UserId user_id = storage::ensure_local_user_id();
    const std::string pattern = payload_text(payload, {"filename", "pattern"});
    if (pattern.empty()) throw HttpError(400, "filename is required");
    const std::int64_t max_results = payload_limit(payload, "max_results", kDefaultResults, 1, kMaxResults);
    refuse_nul_argument(pattern, "filename");
    const GuardedWorkspace workspace = require_workspace(user_id, WorkspaceId{workspace_id});
    const std::filesystem::path& root = workspace.real_root;
    const auto limit = static_cast<std::size_t>(max_results);

    const bool path_pattern = pattern.find_first_of("/\\") != std::string::npos;
    std::vector<std::string> files;  // relative to the root
    bool relative_already = false;
    std::string match_pattern;
    if (path_pattern) {
        // Called before the try, so its 400 is not turned into the 500 below.
        const std::string relative = relative_pattern(pattern, workspace);
        match_pattern = relative;
        std::replace(match_pattern.begin(), match_pattern.end(), '\\', '/');
        try {
            // Each finder has its own 30 seconds, so a search that falls through to find may take
            // about twice that.
            files = glob_workspace(root, relative, limit, Clock::now() + kFinderTimeout);
        } catch (const std::runtime_error& error) {
            throw HttpError(500, std::string("find failed: ") + error.what());
        }
        // The glob walk answers paths relative to the root, while fd and find answer them under
        // the absolute root. An empty glob result leaves this false, because find then fills the
        // list.
        relative_already = !files.empty();
    } else {
        files = run_fd(pattern, root, max_results);
    }
    if (files.empty()) files = run_find(pattern, path_pattern, match_pattern, root, limit);

    // A "\" in a name is part of that name, as the read takes it.
    if (!relative_already) {
        for (std::string& file : files) file = relative_to_root(file, root.string());
    }
    log_line("[FIND FILES] pattern=" + pattern + " root=" + workspace.root + " found=" + py_repr(Json(files)));
    return Json{{"ok", true},         {"workspace_id", workspace_id}, {"root_path", workspace.root},
                {"pattern", pattern}, {"max_results", max_results},   {"file_count", files.size()},
                {"files", files}};
}

}  // namespace irvo::workspaces
