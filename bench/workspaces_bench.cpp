// Code-workspace speed on a generated tree of 20,000 files in nested folders (1 KB to 2 MB, about
// half a gigabyte of text): the full index (walk, read and store, each printed), the file find and
// the text search, each beside rg over the same tree in the same run, with the ratios:
//   walk + read   against `rg -c .`            (goal: at most 2x)
//   find          against `rg --files`         (goal: at most 1.5x)
//   search        against `rg -F --vimgrep`    (goal: at most 1.2x)
// Every figure is the best of a few runs on a warm page cache.
//
//   workspaces_bench [--files <n>] [--runs <n>] [--tree <folder>]
//
// Reaches the database through IRVO_DB_* as the back end does (bench/workspaces_bench.sh starts a
// throwaway cluster); the rows go into the database "irvo_workspaces_bench", dropped at the end.
// The tree is made in a temporary folder and removed at the end, unless --tree names a folder,
// which is then made once and kept.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <pqxx/pqxx>

#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "bench/best_ms.h"
#include "bench/code_workspace_database.h"
#include "bench/index_parts_ms.h"
#include "bench/run_tool.h"
#include "common/process/process.h"
#include "embrix/launcher/pack_table.h"

namespace {

namespace fs = std::filesystem;
namespace ws = irvo::workspaces;
using irvo::Json;

const std::string kDatabase = "irvo_workspaces_bench";
const std::string kNeedle = "needle_marker";

using irvo::bench::best_ms;
using irvo::bench::run_tool;

// 98% of the files from 1 KB to 64 KB, the rest from 64 KB to 2 MB, both log-uniform; text lines
// of code, one line in about 2,000 holding the search needle. Answers the total bytes.
std::uint64_t make_tree(const fs::path& root, int files) {
    std::mt19937_64 random(20240601);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::string line_pool;
    for (int i = 0; i < 4096; ++i) {
        line_pool += "    let value_" + std::to_string(i) + " = compute(" + std::to_string(i * 7) + ", items[" +
                     std::to_string(i % 13) + "]);\n";
    }
    std::uint64_t total = 0;
    for (int i = 0; i < files; ++i) {
        // Twenty files a folder, three levels deep.
        const int f = i / 20;
        const fs::path folder = root / ("mod" + std::to_string(f % 10)) / ("part" + std::to_string(f / 10 % 10)) /
                                ("level" + std::to_string(f / 100));
        fs::create_directories(folder);
        const bool large = unit(random) < 0.02;
        const double low = large ? 65536.0 : 1024.0, high = large ? 2000000.0 : 65536.0;
        const auto size = static_cast<std::size_t>(low * std::pow(high / low, unit(random)));
        std::string text;
        text.reserve(size + 128);
        while (text.size() < size) {
            const std::size_t at = static_cast<std::size_t>(unit(random) * (line_pool.size() - 200));
            const std::size_t start = line_pool.find('\n', at) + 1;
            const std::size_t end = line_pool.find('\n', start) + 1;
            text.append(line_pool, start, end - start);
            if (unit(random) < 0.0005) text += "    // " + kNeedle + " found here\n";
        }
        text.resize(std::min<std::size_t>(size, 2000000));
        std::ofstream(folder / ("file_" + std::to_string(i) + ".rs"), std::ios::binary) << text;
        total += text.size();
    }
    return total;
}

void print_row(const char* what, double ours, const char* tool, double theirs, const char* goal) {
    std::printf("%-14s %9.1f ms   %-26s %9.1f ms   ratio %5.2fx  (goal %s)\n", what, ours, tool, theirs, ours / theirs,
                goal);
}

}  // namespace

int main(int argc, char** argv) {
    int files = 20000, runs = 3;
    std::string tree_arg;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc) {
            files = std::atoi(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--tree" && i + 1 < argc) {
            tree_arg = argv[++i];
        } else {
            std::fprintf(stderr, "usage: workspaces_bench [--files <n>] [--runs <n>] [--tree <folder>]\n");
            return 1;
        }
    }
    if (files < 1 || runs < 1) return 1;

    fs::path tree = tree_arg;
    bool made_here = false;
    if (tree.empty()) {
        std::string pattern = (fs::temp_directory_path() / "workspaces-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return 1;
        tree = pattern;
        made_here = true;
    }
    tree = fs::absolute(tree);
    try {
        std::uint64_t bytes = 0;
        if (!fs::exists(tree / "mod0")) {
            std::printf("making %d files under %s ...\n", files, tree.c_str());
            bytes = make_tree(tree, files);
        } else {
            for (const auto& entry : fs::recursive_directory_iterator(tree)) {
                if (entry.is_regular_file()) bytes += entry.file_size();
            }
        }
        std::printf("tree: %d files, %.1f MB, %u hardware threads\n", files, static_cast<double>(bytes) / 1e6,
                    std::thread::hardware_concurrency());

        const std::int64_t id = irvo::bench::code_workspace_database(kDatabase, tree);

        const std::string root = tree.string();
        best_ms(1, [&] { run_tool({"rg", "-c", ".", root}, tree); });  // warms the page cache

        // Full index.
        const ws::IndexRules rules = ws::index_rules(Json::object());
        std::vector<ws::IndexedFile> walked;
        const irvo::bench::IndexPartsMs parts = irvo::bench::index_parts_ms(tree, rules, walked, runs);
        const double walk = parts.walk;
        const double read = parts.read;
        Json indexed;
        const double full = best_ms(std::min(runs, 2), [&] { indexed = ws::index_code_workspace(id); });
        const double rg_count = best_ms(runs, [&] { run_tool({"rg", "-c", ".", root}, tree); });
        std::printf("full index: %lld files recorded; walk %.1f ms, read %.1f ms, store %.1f ms (whole run %.1f ms)\n",
                    static_cast<long long>(indexed["file_count"].get<std::int64_t>()), walk, read,
                    std::max(0.0, full - walk - read), full);
        print_row("walk + read", walk + read, "rg -c .", rg_count, "2x");

        // What every operation spends before its own work: the user and the workspace row, each
        // on a new connection.
        const double guard = best_ms(runs, [&] {
            const irvo::UserId local = irvo::storage::ensure_local_user_id();
            ws::require_workspace(local, irvo::WorkspaceId{id});
        });
        std::printf("guard: %.1f ms (local user and workspace row, a connection each)\n", guard);

        // Find: a name that one file has, so both walk the whole tree.
        Json found;
        const double find = best_ms(runs, [&] {
            found = ws::find_code_workspace_files(id, {{"filename", "file_19999.rs"}});
        });
        const double rg_files = best_ms(runs, [&] { run_tool({"rg", "--files", root}, tree); });
        print_row("find (fd)", find, "rg --files", rg_files, "1.5x");
        const std::string fd = irvo::which("fd");
        const double fd_alone = best_ms(runs, [&] {
            run_tool({fd, "--type", "f", "--hidden", "--exclude", ".git", "--exclude", "node_modules", "--exclude",
                      "__pycache__", "--max-results", "50", "--print0", "--", "file_19999.rs", root},
                     tree);
        });
        print_row("  of which fd", fd_alone, "rg --files", rg_files, "-");
        const double glob = best_ms(runs, [&] {
            ws::find_code_workspace_files(id, {{"filename", "**/file_19999.rs"}});
        });
        print_row("find (glob)", glob, "rg --files", rg_files, "none");

        // Search.
        Json hits;
        const double search = best_ms(runs, [&] { hits = ws::search_code_workspace(id, {{"query", kNeedle}}); });
        const double rg_search = best_ms(runs, [&] { run_tool({"rg", "-F", "--vimgrep", kNeedle, root}, tree); });
        std::printf("search: %lld hits\n", static_cast<long long>(hits["hit_count"].get<std::int64_t>()));
        print_row("search", search, "rg -F --vimgrep", rg_search, "1.2x");
        const double rg_ours = best_ms(runs, [&] {
            run_tool(
                {"rg", "--fixed-strings", "--vimgrep", "--no-heading", "--smart-case", "--hidden", "--glob=!.git/**",
                 "--glob=!**/node_modules/**", "--max-count", "200", "--null", "--", kNeedle, root},
                tree);
        });
        print_row("  of which rg", rg_ours, "rg -F --vimgrep", rg_search, "-");
        std::string output;
        {
            irvo::ProcessSpec spec;
            spec.argv = {"rg", "--fixed-strings", "--vimgrep", "--max-count", "200", "--null", "--", kNeedle, root};
            spec.timeout = std::chrono::minutes(1);
            output = irvo::run_process(spec).stdout_text;
        }
        const double parse = best_ms(runs, [&] {
            ws::RgOutputReader reader(root, 20000, 64 << 20);
            reader.feed(output);
            reader.finish();
        });
        std::printf("  of which reading rg's output: %.1f ms\n", parse);
        (void)found;

        pqxx::connection maintenance(irvo::storage::connection_string("postgres"));
        pqxx::nontransaction statement(maintenance);
        statement.exec("DROP DATABASE IF EXISTS " + kDatabase + " WITH (FORCE)");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "workspaces_bench: %s\n", error.what());
        if (made_here) fs::remove_all(tree);
        return 1;
    }
    if (made_here) fs::remove_all(tree);
    return 0;
}
