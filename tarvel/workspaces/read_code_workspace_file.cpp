/*
 * Answers a request for a workspace file's text, whole or as a window of lines, using the text
 * cached in the file index where it is still current. The path is confined to the workspace and
 * its status taken first; the size then decides the route. A file above kMaxFileBytes is streamed
 * by read_large_window if a window was asked for and refused otherwise. Smaller files come from
 * the cached row when its stamp matches, or from disk, which also refreshes the row. Trouble with
 * the cache is logged and does not stop the disk read.
 */
#include <algorithm>
#include <exception>

#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/db/db_scope.h"
#include "common/http/http_error.h"
#include "common/log.h"

namespace irvo::workspaces {
namespace {

// The text read from disk, with the stamp the file had before it was read.
struct DiskText {
    std::string text;
    // Stored with the text: a change made after this stamp was taken shows as a mismatch on the
    // next read, which then goes back to disk.
    FileStamp stamp;
};

DiskText read_disk_text(const ConfinedPath& path) {
    StampedBytes read = read_confined_file_stamped(path, kMaxFileBytes);
    return DiskText{decode_file_text(std::move(read.bytes)), read.stamp};
}

// A line number of the window: `fallback` when empty, nullopt when it is no whole number.
std::optional<std::int64_t> window_bound(const Json& payload, const char* key, std::int64_t fallback) {
    if (json_is_empty(payload, key)) return fallback;
    try {
        return whole_number(payload.at(key));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void stamp_last_read(std::int64_t workspace_id, const std::string& relative) {
    storage::DbScope scope = storage::db();
    // The path is compared as well as its md5, so a hash collision cannot touch another row.
    // Staged rows belong to an index run still in progress, and a file without a row simply
    // updates nothing.
    scope.exec(
        "UPDATE workspace_file_index SET last_read_at = timezone('UTC', now()) "
        "WHERE workspace_id = $1 AND md5(path) = md5($2) AND path = $2 AND NOT staged",
        workspace_id, relative);
    scope.commit();
}

// The window read of a file too large to hold whole, by the rules of the window read below; the
// file has no cached text (no index row holds one so large), so it is read from disk each time.
Json read_large_window(std::int64_t workspace_id, const WorkspacePath& path, const Json& payload) {
    std::optional<std::int64_t> start = window_bound(payload, "start_line", 1);
    std::optional<std::int64_t> end;  // null: the last line
    bool whole = false;
    if (!json_is_empty(payload, "end_line")) {
        end = window_bound(payload, "end_line", 0);
        // An end_line that is given but is no whole number must be told apart from a missing one,
        // since both leave `end` null.
        whole = !end;
    }
    // One unreadable bound discards both, so the answer runs from the first line to the last.
    if (!start || whole) {
        start = 1;
        end.reset();
    }
    // Lines count from 1 in the request and from 0 in the stream; a start of 0 or below also means
    // the first line.
    const std::int64_t first = std::max<std::int64_t>(0, *start - 1);
    StreamedWindow window;
    try {
        std::optional<std::int64_t> stop = end;
        // With 100 lines, an end of -10 gives a stop of 90, so the last ten lines are left out.
        // This takes an extra pass over the file with an empty window, just for the count.
        if (end && *end < 0) {  // counts back from the last line: count them first
            const std::int64_t total =
                stream_window_lines(path.confined, path.relative, 0, 0, kMaxFileBytes).total_lines;
            stop = std::max<std::int64_t>(0, total + *end);
        }
        window = stream_window_lines(path.confined, path.relative, first, stop, kMaxFileBytes);
    } catch (const HttpError&) {
        throw;
    } catch (const std::exception& error) {
        // Gets to see the error before it is turned into a general 500.
        refuse_met_link(error);
        throw HttpError(500, std::string("read failed: ") + error.what());
    }
    stamp_last_read(workspace_id, path.relative);
    const std::int64_t total = window.total_lines;
    return Json{{"ok", true},
                {"workspace_id", workspace_id},
                {"path", path.relative},
                {"start_line", *start},
                {"end_line", end ? std::min(total, *end) : total},
                {"total_lines", total},
                {"text", std::move(window.text)}};
}

}  // namespace

Json read_code_workspace_file(std::int64_t workspace_id, const Json& payload) {
    require_code_pack();
    const UserId user_id = storage::ensure_local_user_id();
    const std::string name = payload_text(payload, {"path", "filename", "file"});
    if (name.empty()) throw HttpError(400, "path is required");
    // An explicit null counts as not given, so it does not turn the request into a window read.
    const bool has_start = payload.contains("start_line") && !payload["start_line"].is_null();
    const bool has_end = payload.contains("end_line") && !payload["end_line"].is_null();

    const GuardedWorkspace workspace = require_workspace(user_id, WorkspaceId{workspace_id});
    const WorkspacePath path = confine_workspace_path(workspace, name);
    const std::string& relative = path.relative;

    const std::optional<EntryStatus> status = confined_entry_status(path.confined);
    if (!status || status->type != std::filesystem::file_type::regular) {
        throw HttpError(404, "file not found: " + relative);
    }
    if (status->stamp.size > kMaxFileBytes) {
        // A window of a larger file is read as a stream, which holds no more than the window.
        if (has_start || has_end) return read_large_window(workspace_id, path, payload);
        throw HttpError(400, "file too large to read: " + relative + " (" + std::to_string(status->stamp.size) +
                                 " bytes; the limit is " + std::to_string(kMaxFileBytes) + ")");
    }

    // The cached text serves while the file keeps the size and modification time stored with it.
    std::optional<std::string> text;
    // Set only when the text came from disk during the cache check; it is returned with whole-file
    // answers, not with windows.
    std::optional<std::string> report;
    bool row_stored = false;  // a stored row carries the read time already
    try {
        const std::optional<CachedRow> row = read_file_index_row(workspace_id, relative);
        // An empty cached text counts as a miss, so an empty file is read from disk each time.
        if (row && row->content && !row->content->empty() && row->stamp == status->stamp) {
            text = row->content;
            log_line("[CODE PACK] Cache HIT for " + relative);
        } else {
            const std::string cached = row && row->content ? *row->content : "";
            log_line("[CODE PACK] Cache MISS for " + relative + " - reading from disk");
            DiskText disk = read_disk_text(path.confined);
            // Set before the comparison and the store, so that a failure in either keeps the text
            // and needs no second read.
            text = disk.text;
            report = change_report(relative, cached, disk.text);
            if (report) log_line("[CODE PACK] External change detected: " + *report);
            // Has its own handler, so a failed store is logged as such and leaves row_stored
            // false.
            try {
                store_file_index_row(workspace_id, relative, disk.text, disk.stamp);
                row_stored = true;
            } catch (const std::exception& error) {
                log_line(std::string("[CODE PACK] Cache update failed: ") + error.what());
            }
        }
    } catch (const std::exception& error) {
        log_line(std::string("[CODE PACK] Cache check failed: ") + error.what());
    }

    // Reached without text when the row lookup or the first disk read threw. The disk is tried
    // once more, and this time a failure is answered to the caller.
    if (!text) {
        DiskText disk;
        try {
            disk = read_disk_text(path.confined);
        } catch (const std::exception& error) {
            refuse_met_link(error);
            throw HttpError(500, std::string("read failed: ") + error.what());
        }
        text = disk.text;
        try {
            store_file_index_row(workspace_id, relative, disk.text, disk.stamp);
            row_stored = true;
        } catch (const std::exception& error) {
            log_line(std::string("[CODE PACK] Cache update failed: ") + error.what());
        }
    }

    // The lines are views into `text`, which must stay unchanged until the window has been copied
    // out.
    const std::vector<std::string_view> lines = text_lines(*text);
    const auto total = static_cast<std::int64_t>(lines.size());
    Json result{{"ok", true}, {"workspace_id", workspace_id}, {"path", relative}};

    if (has_start || has_end) {
        std::optional<std::int64_t> start = window_bound(payload, "start_line", 1);
        std::optional<std::int64_t> end = window_bound(payload, "end_line", total);
        // One unreadable bound resets both: start 5 with end "abc" gives the whole file.
        if (!start || !end) {
            start = 1;
            end = total;
        }
        const std::int64_t first = std::max<std::int64_t>(0, *start - 1);
        const std::int64_t shown_end = std::min(total, *end);
        const std::int64_t stop = shown_end < 0 ? std::max<std::int64_t>(0, total + shown_end) : shown_end;
        std::string window;
        // A start past the stop leaves the window empty rather than failing.
        for (std::int64_t i = first; i < stop; ++i) {
            if (i > first) window += '\n';
            window += lines[static_cast<std::size_t>(i)];
        }
        if (!row_stored) stamp_last_read(workspace_id, relative);
        result["start_line"] = *start;
        result["end_line"] = shown_end;
        result["total_lines"] = total;
        result["text"] = std::move(window);
        return result;
    }

    // Needed after a cache hit or a failed store, the cases in which no new row has recorded this
    // read.
    if (!row_stored) stamp_last_read(workspace_id, relative);
    result["start_line"] = 1;
    result["end_line"] = total;
    result["total_lines"] = total;
    // Moving the text out invalidates the views in `lines`; only the count taken from them is used
    // by now.
    result["text"] = std::move(*text);
    if (report) result["external_changes"] = std::move(*report);
    return result;
}

}  // namespace irvo::workspaces
