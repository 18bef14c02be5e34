#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <utility>
#include <thread>

#include "backend/storage/storage.h"
#include "backend/workspaces/workspaces_internal.h"
#include "backend/wsmemory/wsmemory.h"
#include "common/log.h"
#include "common/text/text.h"

namespace irvo::workspaces {
namespace {

// Rows go to the database a batch at a time; their texts are read in parallel just before.
constexpr std::size_t kBatchFiles = 256;
constexpr std::uint64_t kBatchBytes = 32ULL * 1024 * 1024;

double mtime_with_fraction(const FileStamp& stamp) { return static_cast<double>(stamp.mtime_ns) / 1e9; }

unsigned reader_threads() { return std::clamp(std::thread::hardware_concurrency(), 1U, 8U); }

// Inserts the staged rows of files[first, last) with their texts in one statement.
void insert_staged_rows(storage::DbScope& scope, std::int64_t workspace_id, const std::vector<IndexedFile>& files,
                        std::size_t first, std::size_t last, const std::vector<IndexContent>& contents) {
    std::deque<std::string> numbers;  // the texts the parameters point into; they never move
    std::vector<const char*> params;
    numbers.push_back(std::to_string(workspace_id));
    params.push_back(numbers.back().c_str());
    std::string sql =
        "INSERT INTO workspace_file_index "
        "(workspace_id, path, size_bytes, mtime_epoch, content, disk_size, mtime_ns, staged) VALUES ";
    for (std::size_t i = first; i < last; ++i) {
        const IndexedFile& file = files[i];
        const std::optional<std::string>& text = contents[i - first].text;
        const std::size_t base = params.size();
        params.push_back(file.path.c_str());
        numbers.push_back(std::to_string(file.stamp.size));
        params.push_back(numbers.back().c_str());
        numbers.push_back(std::to_string(mtime_seconds(file.stamp)));
        params.push_back(numbers.back().c_str());
        params.push_back(text ? text->c_str() : nullptr);
        numbers.push_back(std::to_string(file.stamp.mtime_ns));
        params.push_back(numbers.back().c_str());
        const auto p = [&](std::size_t k) { return "$" + std::to_string(base + k); };
        sql += (i == first ? "(" : ", (") + std::string("$1::bigint, ") + p(1) + ", " + p(2) + "::bigint, " + p(3) +
               "::bigint, " + p(4) + ", " + p(2) + "::bigint, " + p(5) + "::bigint, true)";
    }
    scope.exec(sql, pqxx::prepare::make_dynamic_params(params));
}

}  // namespace

Json index_code_workspace(std::int64_t workspace_id) {
    require_code_pack();
    const std::int64_t user_id = storage::ensure_local_user_id();
    const GuardedWorkspace workspace = require_workspace(workspace_id, user_id);

    // A missing row reads as null, which the rules take as an empty document.
    const IndexRules rules = index_rules(wsmemory::read_memory_document(workspace_id));

    const double started = epoch_seconds_now();
    const std::vector<IndexedFile> files = walk_index_files(workspace.real_root, rules);
    const auto duration_ms = static_cast<std::int64_t>((epoch_seconds_now() - started) * 1000);

    std::uint64_t total_bytes = 0;
    Json listed = Json::array();
    for (const IndexedFile& file : files) {
        total_bytes += file.stamp.size;
        listed.push_back(Json{{"path", file.path}, {"bytes", file.stamp.size}, {"mtime", mtime_with_fraction(file.stamp)}});
    }

    storage::DbScope scope = storage::db();
    wsmemory::ensure_memory_row(scope, workspace_id);
    scope.commit();

    // The new rows are built beside the workspace's rows, unseen by others and locking none of
    // them, so reads and writes of the workspace go on meanwhile. Runs of one workspace take
    // turns.
    scope.exec("SELECT pg_advisory_xact_lock(hashtextextended('workspace_index_run', $1::bigint))", workspace_id);
    // The texts of the next batch are read while the database stores the rows of this one.
    std::vector<std::pair<std::size_t, std::size_t>> batches;
    for (std::size_t first = 0; first < files.size();) {
        std::size_t last = first;
        std::uint64_t bytes = 0;
        while (last < files.size() && last - first < kBatchFiles && (last == first || bytes < kBatchBytes)) {
            bytes += files[last++].stamp.size;
        }
        batches.emplace_back(first, last);
        first = last;
    }
    const auto read_batch = [&](std::size_t k) {
        return std::async(std::launch::async, [&, k] {
            return read_index_contents(workspace.real_root, files, batches[k].first, batches[k].second,
                                       rules.max_bytes_per_file, reader_threads());
        });
    };
    std::future<std::vector<IndexContent>> next;
    if (!batches.empty()) next = read_batch(0);
    for (std::size_t k = 0; k < batches.size(); ++k) {
        const std::vector<IndexContent> contents = next.get();
        if (k + 1 < batches.size()) next = read_batch(k + 1);
        for (const IndexContent& content : contents) {
            if (!content.log_line.empty()) log_line(content.log_line);
        }
        insert_staged_rows(scope, workspace_id, files, batches[k].first, batches[k].second, contents);
    }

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
    lock_file_index_rows(scope, workspace_id, true);
    scope.exec("DELETE FROM workspace_file_index WHERE workspace_id = $1 AND NOT staged", workspace_id);
    scope.exec("UPDATE workspace_file_index SET staged = false WHERE workspace_id = $1 AND staged", workspace_id);
    scope.exec(
        "UPDATE workspace_session_memory SET memory_json = jsonb_set(COALESCE(memory_json, '{}'::jsonb), "
        "'{index_v1}', $2::jsonb, true) WHERE workspace_id = $1",
        workspace_id, dumps_ascii(index_v1));
    scope.commit();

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
