/*
 * Builds a Markdown block holding the text of a workspace's indexed files. It looks up the
 * workspace root, loads the index rows, sorts them into files to inline and files to note as
 * changed, then reads the inlined ones from disk. The changed list feeds only the log and does not
 * alter the block. A missing workspace, an empty index, no file to inline or a caught exception
 * gives an empty string.
 */
#include <sys/stat.h>

#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/storage/storage.h"
#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/db/db_scope.h"
#include "tarvel/wsmemory/uncalled/uncalled.h"
#include "common/files/files.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/py_repr.h"
#include "common/text/text_file_decoder.h"

namespace irvo::wsmemory {
namespace {

// Compared with the size in the index, not on disk: 125000 bytes can still be inlined, 125001
// cannot.
constexpr std::int64_t kLargeFileBytes = 125000;
constexpr std::size_t kContentChars = 30000;
// Read at most this much of a file that grew since it was indexed; a larger one is not shown.
constexpr std::size_t kMaxReadBytes = 16 * 1024 * 1024;
constexpr std::string_view kHeading = "## CACHED FILES (unchanged - no need to re-read)";
// Not the index's ignore list (workspaces index_rules): the two name different suffixes (this
// one fonts and programs, that one media and databases), and each answer depends on its own.
constexpr std::array<std::string_view, 17> kNonTextSuffixes = {".png",   ".jpg", ".jpeg", ".gif", ".ico",  ".woff",
                                                               ".woff2", ".ttf", ".eot",  ".pdf", ".zip",  ".tar",
                                                               ".gz",    ".exe", ".dll",  ".so",  ".dylib"};

bool has_non_text_suffix(std::string_view path) {
    // The match is case-sensitive and looks at the end of the path, so "a.png" matches and "a.PNG"
    // does not.
    for (std::string_view suffix : kNonTextSuffixes) {
        if (path.ends_with(suffix)) return true;
    }
    return false;
}

// The file's modification time in whole epoch seconds, or `fallback` when it cannot be read.
std::int64_t current_mtime(const std::string& root, const std::string& path, std::int64_t fallback) {
    struct stat info {};
    // The caller passes the indexed time as fallback, so a file that is gone is judged by that
    // time and stays a candidate until file_text fails to read it.
    if (::stat((std::filesystem::path(root) / path).c_str(), &info) != 0) return fallback;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

// The file's text, undecodable bytes replaced; nullopt when it cannot be opened or read.
std::optional<std::string> file_text(const std::string& root, const std::string& path) {
    // Catching here limits a failed read to its own file; left to the outer catch, it would cost
    // the whole block.
    try {
        return decode_text_file(read_confined_file(confine_path(root, path), kMaxReadBytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The first three inlined files as (path, root) pairs.
std::string inlined_repr(const std::vector<std::string>& paths, const std::string& root) {
    std::string text = "[";
    for (std::size_t i = 0; i < paths.size() && i < 3; ++i) {
        if (i > 0) text += ", ";
        text += "(" + py_repr_text(paths[i]) + ", " + py_repr_text(root) + ")";
    }
    return text + "]";
}

std::string changed_repr(const std::vector<std::string>& changed) {
    Json first = Json::array();
    // At most three names reach the log; the full count is logged on a line of its own.
    for (std::size_t i = 0; i < changed.size() && i < 3; ++i) first.push_back(changed[i]);
    return py_repr(first);
}

}  // namespace

std::string _build_file_cache_block(UserId user_id, WorkspaceId workspace_id) {
    log_line("[CACHE DEBUG] Called with workspace_id=" + std::to_string(workspace_id.value()));
    try {
        const std::optional<storage::WorkspaceRow> workspace = storage::find_workspace(user_id, workspace_id);
        if (!workspace) return "";
        const std::string& root = workspace->root_path;
        pqxx::result rows;
        {
            // The inner braces end the database scope before any file is touched; `rows` is
            // declared outside them to outlive it.
            storage::DbScope scope = storage::db();
            rows = scope.exec(
                "SELECT path, COALESCE(size_bytes, 0) AS size_bytes, COALESCE(mtime_epoch, 0) AS mtime_epoch, "
                "EXTRACT(EPOCH FROM last_read_at)::float8 AS last_read "
                "FROM workspace_file_index WHERE workspace_id = $1 AND NOT staged ORDER BY path",
                workspace_id);
        }
        if (rows.empty()) return "";

        std::vector<std::string> inlined;
        std::vector<std::string> changed;
        for (const pqxx::row& row : rows) {
            const std::string path = row["path"].as<std::string>();
            const std::int64_t size = row["size_bytes"].as<std::int64_t>();
            const std::int64_t indexed = row["mtime_epoch"].as<std::int64_t>();
            const bool was_read = !row["last_read"].is_null();
            // A file with no recorded read gets time 0, which fails the test below and lists it as
            // changed.
            const double last_read = was_read ? row["last_read"].as<double>() : 0.0;
            const std::int64_t current = current_mtime(root, path, indexed);
            log_line("[CACHE FILE] " + path + ": db_mtime=" + std::to_string(indexed) + ", actual_mtime=" +
                     std::to_string(current) + ", last_read=" + (was_read ? float_repr(last_read) : std::string("0")) +
                     ", size=" + std::to_string(size));
            if (size > kLargeFileBytes) {
                // The size test comes before the suffix test, so a large file is noted here
                // whatever its suffix and is not inlined.
                changed.push_back(path + " (large file - read if needed)");
                continue;
            }
            if (has_non_text_suffix(path)) continue;
            inlined.push_back(path);
            // A file counts as changed unless it was read at or after its modification time: last
            // read 1000.5 against mtime 1000 is unchanged, against 1001 changed.
            if (!(last_read > 0 && last_read >= static_cast<double>(current))) changed.push_back(path);
        }
        // Large files alone do not make a block.
        if (inlined.empty()) return "";

        std::string block(kHeading);
        for (const std::string& path : inlined) {
            std::optional<std::string> text = file_text(root, path);
            if (!text) {
                changed.push_back(path);
                continue;
            }
            // Cutting by code points keeps multi-byte characters whole: 30001 characters become
            // the first 30000 plus the marker, while exactly 30000 are left alone.
            if (cp_length(*text) > kContentChars) *text = cp_prefix(*text, kContentChars) + "\n... (truncated)";
            block += "\n### " + path + "\n```\n" + *text + "\n```";
        }
        block += "\n";

        log_line("[CODE PACK CACHE] " + std::to_string(inlined.size()) + " cached, " + std::to_string(changed.size()) +
                 " changed/new");
        log_line("[CODE PACK CACHE] unchanged_files=" + inlined_repr(inlined, root));
        log_line("[CODE PACK CACHE] changed_files=" + changed_repr(changed));
        return block;
    } catch (const std::exception& error) {
        log_line(std::string("[CODE PACK CACHE] Error building cache: ") + error.what());
        return "";
    }
}

}  // namespace irvo::wsmemory
