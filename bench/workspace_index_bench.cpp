// The full index of a real source tree beside `rg -c .` over the same tree, and how long reads of
// the workspace take while an index of it runs.
//
// The tree is a copy of real folders (by default the system's C headers and a Python standard
// library, about 11,700 files) made in a temporary folder and removed at the end:
//   workspace_index_bench [--runs <n>] [<folder> ...]
// Prints, each the best of the runs on a warm page cache:
//   rg -c .            rg counting the lines of every file it reads
//   full index         index_code_workspace: walk, read, store and the switch to the new rows
//   ratio              full index / rg -c .                  (goal: at most 3x)
//   of which           the walk, the reading of the texts alone, and reading and storing the rows
//   beside it          the same rows loaded with COPY and nothing else: the database's own share
// and then, for reads made one after another while one more index runs: their count, their
// median and their longest time beside the time of that index (goal: no read waits for it).
//
// Reaches the database through IRVO_DB_* as the back end does (bench/workspace_index_bench.sh
// starts a throwaway cluster); the rows go into the database "irvo_workspace_index_bench",
// dropped at the end.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pqxx/pqxx>

#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "bench/best_ms.h"
#include "bench/code_workspace_database.h"
#include "bench/copy_rows_ms.h"
#include "bench/index_parts_ms.h"
#include "bench/quietly.h"
#include "bench/run_tool.h"
#include "common/process/process.h"
#include "embrix/launcher/pack_table.h"

namespace {

namespace fs = std::filesystem;
namespace ws = irvo::workspaces;
using irvo::Json;
using Clock = std::chrono::steady_clock;
using irvo::bench::best_ms;
using irvo::bench::run_tool;

const std::string kDatabase = "irvo_workspace_index_bench";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::vector<fs::path> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (!arg.starts_with("-")) {
            sources.emplace_back(arg);
        } else {
            std::fprintf(stderr, "usage: workspace_index_bench [--runs <n>] [<folder> ...]\n");
            return 1;
        }
    }
    if (sources.empty()) sources = {"/usr/include", "/usr/lib/python3.11"};
    if (runs < 1) return 1;

    std::string pattern = (fs::temp_directory_path() / "workspace-index-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path tree = pattern;
    try {
        for (const fs::path& source : sources) {
            if (!run_tool({"cp", "-a", "--", source.string(), (tree / source.filename()).string()}, tree)) {
                throw std::runtime_error("cannot copy " + source.string());
            }
        }
        std::size_t files = 0;
        std::uintmax_t bytes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            if (entry.is_regular_file() && !entry.is_symlink()) {
                ++files;
                bytes += entry.file_size();
            }
        }
        std::printf("tree: %zu files, %.1f MB copied from", files, static_cast<double>(bytes) / 1e6);
        for (const fs::path& source : sources) std::printf(" %s", source.c_str());
        std::printf("; %u hardware threads\n", std::thread::hardware_concurrency());

        const std::int64_t id = irvo::bench::code_workspace_database(kDatabase, tree);

        const std::string root = tree.string();
        best_ms(1, [&] { run_tool({"rg", "-c", ".", root}, tree); });  // warms the page cache
        Json indexed;
        const double index = best_ms(runs, [&] { indexed = ws::index_code_workspace(id); });
        const double rg_count = best_ms(runs, [&] { run_tool({"rg", "-c", ".", root}, tree); });
        std::printf("rg -c .        %9.1f ms\n", rg_count);
        std::printf("full index     %9.1f ms   (%lld files recorded, %.1f MB)\n", index,
                    static_cast<long long>(indexed["file_count"].get<std::int64_t>()),
                    static_cast<double>(indexed["total_bytes"].get<std::int64_t>()) / 1e6);
        std::printf("ratio          %9.2fx     (goal: at most 3x)\n", index / rg_count);
        const ws::IndexRules rules = ws::index_rules(Json::object());
        std::vector<ws::IndexedFile> walked;
        const irvo::bench::IndexPartsMs parts = irvo::bench::index_parts_ms(tree, rules, walked, runs);
        const double walk = parts.walk;
        const double read = parts.read;
        std::printf("  of which     walk %.1f ms, reading the texts %.1f ms (alone, %u threads)\n", walk, read,
                    parts.threads);
        // Storing the staged rows, with their texts read alongside, as the run does before its switch.
        std::optional<irvo::storage::DbScope> scope;
        const double store = best_ms(
            runs,
            [&] {
                scope.emplace(irvo::storage::db());
                ws::drop_staged_index_rows(*scope, id);
            },
            [&] { ws::store_staged_index_rows(*scope, id, tree, walked, rules.max_bytes_per_file); });
        ws::drop_staged_index_rows(*scope, id);
        scope.reset();
        std::printf(
            "               reading and storing the rows %.1f ms; the rest is the guard, the "
            "memory document and the switch to the new rows\n",
            store);
        // The database's own share: the same rows loaded with COPY and nothing else, on as many
        // connections as the index stores with and on twice as many.
        const std::vector<ws::IndexContent> contents =
            ws::read_index_contents(tree, walked, 0, walked.size(), rules.max_bytes_per_file, parts.threads);
        const unsigned writers = ws::index_writers();
        const double copy = irvo::bench::copy_rows_ms(kDatabase, id, walked, contents, writers, runs);
        const double copy_twice = irvo::bench::copy_rows_ms(kDatabase, id, walked, contents, 2 * writers, runs);
        std::printf(
            "  beside it    the same rows loaded with COPY alone: on %u connections %.1f ms (%.2fx rg -c .), "
            "on %u %.1f ms (%.2fx)\n",
            writers, copy, copy / rg_count, 2 * writers, copy_twice, copy_twice / rg_count);

        // Reads of indexed files, each a cache miss that stores its row, while one more index runs.
        std::vector<std::string> paths;
        {
            irvo::storage::DbScope scope = irvo::storage::db();
            for (const auto& row :
                 scope.exec("SELECT path FROM workspace_file_index WHERE workspace_id = $1 AND content IS NOT NULL "
                            "ORDER BY id LIMIT 200",
                            id)) {
                paths.push_back(row[0].as<std::string>());
            }
        }
        const auto read_one = [&](std::size_t i) {
            const std::string& path = paths[i % paths.size()];
            // A changed row makes the read a miss that stores its row again.
            {
                irvo::storage::DbScope scope = irvo::storage::db();
                scope.exec(
                    "UPDATE workspace_file_index SET mtime_ns = 0 "
                    "WHERE workspace_id = $1 AND path = $2 AND NOT staged",
                    id, path);
                scope.commit();
            }
            const auto start = Clock::now();
            ws::read_code_workspace_file(id, {{"path", path}, {"start_line", 1}, {"end_line", 5}});
            return ms_since(start);
        };
        std::vector<double> idle;
        irvo::bench::quietly([&] {
            for (std::size_t i = 0; i < 20; ++i) idle.push_back(read_one(i));
        });
        std::sort(idle.begin(), idle.end());
        std::printf("reads with no index running: %zu, median %.1f ms, longest %.1f ms\n", idle.size(),
                    idle[idle.size() / 2], idle.back());
        std::atomic<bool> indexing{true};
        double index_ms = 0;
        std::vector<double> reads;
        irvo::bench::quietly([&] {
            std::thread running([&] {
                const auto start = Clock::now();
                try {
                    ws::index_code_workspace(id);
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "index failed: %s\n", error.what());
                }
                index_ms = ms_since(start);
                indexing = false;
            });
            for (std::size_t i = 0; indexing; ++i) {
                const double took = read_one(i);
                if (indexing) reads.push_back(took);
            }
            running.join();
        });
        std::sort(reads.begin(), reads.end());
        if (!reads.empty()) {
            std::printf("reads during an index of %.1f ms: %zu, median %.1f ms, longest %.1f ms\n", index_ms,
                        reads.size(), reads[reads.size() / 2], reads.back());
        }

        pqxx::connection maintenance(irvo::storage::connection_string("postgres"));
        pqxx::nontransaction statement(maintenance);
        statement.exec("DROP DATABASE IF EXISTS " + kDatabase + " WITH (FORCE)");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "workspace_index_bench: %s\n", error.what());
        fs::remove_all(tree);
        return 1;
    }
    fs::remove_all(tree);
    return 0;
}
