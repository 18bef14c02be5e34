#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/db/db_scope.h"
#include "common/log.h"

namespace irvo::workspaces {
namespace {

// Rows go to the database a batch at a time, each batch in one statement; small batches keep the
// writers evenly busy.
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchBytes = 4ULL * 1024 * 1024;
// The database stores a batch on one core: several connections store batches side by side.
constexpr unsigned kMaxWriters = 4;

// The batches of files: [first, last) ranges in list order.
std::vector<std::pair<std::size_t, std::size_t>> batches_of(const std::vector<IndexedFile>& files) {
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
    return batches;
}

// Inserts the staged rows of files[first, last) with their texts in one statement.
void insert_staged_rows(DbScope& scope, std::int64_t workspace_id, const std::vector<IndexedFile>& files,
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

unsigned index_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
}

unsigned index_writers() {
    return std::clamp(index_threads() / 2, 1U, kMaxWriters);
}

void drop_staged_index_rows(DbScope& scope, std::int64_t workspace_id) {
    scope.exec("DELETE FROM workspace_file_index WHERE workspace_id = $1 AND staged", workspace_id);
    scope.commit();
}

void store_staged_index_rows(DbScope& scope, std::int64_t workspace_id, const std::filesystem::path& real_root,
                             const std::vector<IndexedFile>& files, std::int64_t max_bytes) {
    const std::vector<std::pair<std::size_t, std::size_t>> batches = batches_of(files);
    const unsigned writers =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(index_writers(), batches.size())));
    // Each writer reads the texts of its next batch (on threads of its own) and stores them, so
    // that one writer's reading overlaps the others' storing.
    const unsigned readers_each = std::max(1U, index_threads() / writers);
    std::vector<std::vector<std::string>> batch_log_lines(batches.size());  // each written by one writer
    std::atomic<std::size_t> next_batch{0};
    std::atomic<bool> stopping{false};
    std::mutex failure_guard;
    std::exception_ptr failure;  // the first failure of a writer; guarded by failure_guard

    const auto store_batches = [&](DbScope& writer) noexcept {
        try {
            // Staged rows need not reach the disk before the run goes on: the switch to them is
            // its own transaction, which commits them with it.
            writer.exec("SET LOCAL synchronous_commit = off");
            for (std::size_t k; !stopping && (k = next_batch.fetch_add(1)) < batches.size();) {
                const std::vector<IndexContent> contents =
                    read_index_contents(real_root, files, batches[k].first, batches[k].second, max_bytes, readers_each);
                for (const IndexContent& content : contents) {
                    if (!content.log_line.empty()) batch_log_lines[k].push_back(content.log_line);
                }
                insert_staged_rows(writer, workspace_id, files, batches[k].first, batches[k].second, contents);
            }
            writer.commit();
        } catch (...) {
            stopping = true;
            const std::lock_guard<std::mutex> lock(failure_guard);
            if (!failure) failure = std::current_exception();
        }
    };
    {
        // The helpers connect on their own threads while this one stores its first batches. Their
        // connections take free database slots only, never waiting for one: when none is free (or
        // a helper cannot connect or start), the writers there are store its batches.
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < writers; ++i) {
            try {
                helpers.emplace_back([&store_batches]() noexcept {
                    std::optional<DbScope> writer;
                    try {
                        writer = storage::try_db();
                    } catch (const std::exception&) {
                        return;
                    }
                    if (writer) store_batches(*writer);
                });
            } catch (const std::exception&) {
                break;
            }
        }
        store_batches(scope);
    }

    if (failure) {
        try {
            scope.rollback();
            drop_staged_index_rows(scope, workspace_id);
        } catch (const std::exception&) {
            // the next run of the workspace drops them first
        }
        std::rethrow_exception(failure);
    }
    for (const std::vector<std::string>& lines : batch_log_lines) {
        for (const std::string& line : lines) log_line(line);
    }
}

}  // namespace irvo::workspaces
