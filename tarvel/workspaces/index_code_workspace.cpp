#include <exception>
#include <utility>

#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "tarvel/wsmemory/wsmemory.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/iso_time.h"

namespace irvo::workspaces {
namespace {

double mtime_with_fraction(const FileStamp& stamp) {
    return static_cast<double>(stamp.mtime_ns) / 1e9;
}

}  // namespace

Json index_code_workspace(std::int64_t workspace_id) {
    require_code_pack();
    // One connection serves the run's own reads and writes: the guard, the rules and the rows.
    storage::DbScope scope = storage::db();
    const UserId user_id = storage::ensure_local_user_id(scope);
    const GuardedWorkspace workspace = require_workspace(scope, user_id, WorkspaceId{workspace_id});

    // A missing row reads as null, which the rules take as an empty document.
    const IndexRules rules = index_rules(wsmemory::read_index_config_document(scope, workspace_id));
    wsmemory::ensure_memory_row(scope, workspace_id);
    scope.commit();

    const double started = epoch_seconds_now();
    const std::vector<IndexedFile> files = walk_index_files(workspace.real_root, rules);
    const auto duration_ms = static_cast<std::int64_t>((epoch_seconds_now() - started) * 1000);

    std::uint64_t total_bytes = 0;
    Json listed = Json::array();
    for (const IndexedFile& file : files) {
        total_bytes += file.stamp.size;
        listed.push_back(
            Json{{"path", file.path}, {"bytes", file.stamp.size}, {"mtime", mtime_with_fraction(file.stamp)}});
    }

    // The new rows are built beside the workspace's rows, staged so that no reader takes them
    // and locking none of the rows there, so reads and writes of the workspace go on meanwhile.
    // Runs of one workspace take turns (the lock lasts until the scope closes its connection); the
    // staged rows of a run that stopped half way go first.
    scope.exec("SELECT pg_advisory_lock(hashtextextended('workspace_index_run', $1::bigint))", workspace_id);
    drop_staged_index_rows(scope, workspace_id);
    store_staged_index_rows(scope, workspace_id, workspace.real_root, files, rules.max_bytes_per_file);

    // Then they take the old rows' place in one short step, with the record of the run.
    const Json index_v1{{"root_path", workspace.root},
                        {"file_count", files.size()},
                        {"total_bytes", total_bytes},
                        {"generated_at", epoch_seconds_now()},
                        {"duration_ms", duration_ms},
                        {"max_files", rules.max_files},
                        {"max_bytes_per_file", rules.max_bytes_per_file},
                        {"index_config", rules.index_config},
                        {"files", std::move(listed)}};
    try {
        lock_file_index_rows(scope, workspace_id, true);
        scope.exec("DELETE FROM workspace_file_index WHERE workspace_id = $1 AND NOT staged", workspace_id);
        scope.exec("UPDATE workspace_file_index SET staged = false WHERE workspace_id = $1 AND staged", workspace_id);
        scope.exec(
            "UPDATE workspace_session_memory SET memory_json = jsonb_set(COALESCE(memory_json, '{}'::jsonb), "
            "'{index_v1}', $2::jsonb, true) WHERE workspace_id = $1",
            workspace_id, dumps_ascii(index_v1));
        scope.commit();
    } catch (const std::exception&) {
        try {
            scope.rollback();
            drop_staged_index_rows(scope, workspace_id);
        } catch (const std::exception&) {
            // the next run of the workspace drops them first
        }
        throw;
    }

    return Json{{"ok", true},
                {"workspace_id", workspace_id},
                {"root_path", workspace.root},
                {"file_count", files.size()},
                {"total_bytes", total_bytes},
                {"duration_ms", duration_ms},
                {"max_files", rules.max_files},
                {"max_bytes_per_file", rules.max_bytes_per_file}};
}

}  // namespace irvo::workspaces
