#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/db/db_scope.h"
#include "common/text/byte_order_mark.h"
#include "common/text/code_points.h"

namespace irvo::workspaces {

std::int64_t mtime_seconds(const FileStamp& stamp) {
    return stamp.mtime_ns / 1000000000;
}

void lock_file_index_rows(DbScope& scope, std::int64_t workspace_id, bool exclusive) {
    scope.exec(std::string("SELECT ") + (exclusive ? "pg_advisory_xact_lock" : "pg_advisory_xact_lock_shared") +
                   "(hashtextextended('workspace_file_index', $1::bigint))",
               workspace_id);
}

void store_file_index_row(std::int64_t workspace_id, const std::string& relative, const std::string& text,
                          const FileStamp& stamp) {
    storage::DbScope scope = storage::db();
    // A full index that takes its new rows into place meanwhile waits for this row, and this row
    // for it; neither sees the other half done.
    lock_file_index_rows(scope, workspace_id, false);
    scope.exec(
        "INSERT INTO workspace_file_index "
        "(workspace_id, path, size_bytes, mtime_epoch, content, last_read_at, disk_size, mtime_ns) "
        "VALUES ($1, $2, $3, $4, $5, timezone('UTC', now()), $6, $7) "
        "ON CONFLICT (workspace_id, md5(path), staged) DO UPDATE SET size_bytes = EXCLUDED.size_bytes, "
        "mtime_epoch = EXCLUDED.mtime_epoch, content = EXCLUDED.content, last_read_at = EXCLUDED.last_read_at, "
        "disk_size = EXCLUDED.disk_size, mtime_ns = EXCLUDED.mtime_ns "
        "WHERE workspace_file_index.path = EXCLUDED.path",
        workspace_id, relative, static_cast<std::int64_t>(cp_length(text)), mtime_seconds(stamp), text,
        static_cast<std::int64_t>(stamp.size), stamp.mtime_ns);
    scope.commit();
}

std::optional<CachedRow> read_file_index_row(std::int64_t workspace_id, const std::string& relative) {
    storage::DbScope scope = storage::db();
    const pqxx::result rows = scope.exec(
        "SELECT content, disk_size, mtime_ns FROM workspace_file_index "
        "WHERE workspace_id = $1 AND md5(path) = md5($2) AND path = $2 AND NOT staged",
        workspace_id, relative);
    if (rows.empty()) return std::nullopt;
    CachedRow row;
    if (!rows[0]["content"].is_null()) row.content = rows[0]["content"].as<std::string>();
    // A row holds a file's text as a read shows it, without the byte-order mark. One whose text
    // starts with the mark was stored by an earlier write that kept the mark in the text: its
    // text is given without the mark, and it serves no longer, so the file is read again.
    if (row.content) {
        const std::size_t mark = row.content->size() - text_after_mark(*row.content).size();
        if (mark != 0) {
            row.content->erase(0, mark);
            return row;
        }
    }
    if (!rows[0]["disk_size"].is_null() && !rows[0]["mtime_ns"].is_null()) {
        row.stamp = FileStamp{static_cast<std::uint64_t>(rows[0]["disk_size"].as<std::int64_t>()),
                              rows[0]["mtime_ns"].as<std::int64_t>()};
    }
    return row;
}

}  // namespace irvo::workspaces
