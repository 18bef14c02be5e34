// Project files: the reading API's listing and search over a generated tree of 20,000 files
// (nested folders, some large), each timed beside rg doing the same work in the same run
// (`rg --files --hidden --no-ignore` and `rg -F -n QUERY`); prints both ratios (goals: listing
// within 2x, search within 1.2x). Then the semantic chunk context over 10,000 stored chunk
// vectors of one project: the whole call (query embedding from a loopback stand-in of the
// cloud, then the statement) and the statement alone.
//
//   project_files_bench [--files <n>] [--chunks <n>] [--runs <n>]
//
// The semantic part reaches the database through IRVO_DB_* as the back end does;
// bench/project_files_bench.sh starts a throwaway cluster first. Its rows go into the database
// "irvo_project_files_bench", dropped at the end.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <pqxx/pqxx>

#include "tarvel/core/core.h"
#include "bench/bench_support.h"
#include "tarvel/memory/memory.h"
#include "tarvel/projects/projects.h"
#include "tarvel/routing/routing.h"
#include "tarvel/storage/storage.h"
#include "common/files/files.h"
#include "common/json/json.h"
#include "common/process/process.h"
#include "bench/pack_settings.h"
#include "tests/fakes/fake_cloud.h"

namespace {

namespace fs = std::filesystem;
using irvo::bench::Clock;
using irvo::bench::median;
using irvo::bench::median_ms;
using irvo::bench::milliseconds_since;
using irvo::bench::quietly;
using irvo::bench::run_on_maintenance;

// Goes unquoted into the DROP and CREATE DATABASE statements, so it has to stay a plain lower-case
// identifier.
const std::string kDatabase = "irvo_project_files_bench";
// The generated source lines hold only "value_", digits and "compute(", so this text stands
// nowhere but in the lines make_tree adds for it.
const std::string kQuery = "zebra_marker_7";

// Median milliseconds of `runs` calls of each, the two taking turns so that a busy machine
// slows both alike, after one call of each to warm the caches.
template <typename Ours, typename Theirs>
std::pair<double, double> timed_side_by_side(int runs, Ours&& ours, Theirs&& theirs) {
    ours();
    theirs();
    // The warm-up calls above go unrecorded; the medians come from these `runs` samples alone.
    std::vector<double> ours_ms;
    std::vector<double> theirs_ms;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        ours();
        ours_ms.push_back(milliseconds_since(start));
        start = Clock::now();
        theirs();
        theirs_ms.push_back(milliseconds_since(start));
    }
    return {median(ours_ms), median(theirs_ms)};
}

// 20 folders of 10 sub-folders of n / 200 files: source-like text of about a kilobyte, one file in
// 1,000 of 4 MB; the query's marker stands in one file of 200.
int make_tree(const fs::path& root, int files) {
    // The fixed seed writes the same text on each run, so that timings of different runs compare.
    std::mt19937 random(7);
    std::string line;
    int marked = 0;
    for (int i = 0; i < files; ++i) {
        // Neighbouring files land in different folders and the pattern repeats every 200 files:
        // file 4321 goes to pkg1 (4321 % 20) and mod6 (4321 / 20 = 216, 216 % 10).
        const fs::path folder = root / ("pkg" + std::to_string(i % 20)) / ("mod" + std::to_string(i / 20 % 10));
        fs::create_directories(folder);
        std::string text;
        // Files 999, 1999 and so on get 104,857 lines instead of 25. None of them carries the
        // marker, since 999 % 200 is 199 and not 13.
        const int lines = i % 1000 == 999 ? 4 * 1024 * 1024 / 40 : 25;
        for (int n = 0; n < lines; ++n) {
            text += "    value_" + std::to_string(random() % 100000) + " = compute(" + std::to_string(n) + ")\n";
        }
        // Gives 100 marked files out of 20,000, one matching line in each. They all share the
        // folder pkg13/mod0, as 13, 213, 413 and so on have the same remainders.
        if (i % 200 == 13) {
            text += "    # " + kQuery + " here\n";
            ++marked;
        }
        // The temporary stream is closed at the end of the statement, so the file is on the file
        // system before the next one starts.
        std::ofstream(folder / ("file" + std::to_string(i) + ".py"), std::ios::binary) << text;
    }
    return marked;
}

// Returns what the program printed. A run that did not end by exiting, such as one past the 60 s,
// throws and ends the bench; the exit code is not looked at, and rg's code for "no match" passes
// as empty text.
std::string rg_output(const std::vector<std::string>& argv) {
    irvo::ProcessSpec spec;
    spec.argv = argv;
    spec.timeout = std::chrono::seconds(60);
    const irvo::ProcessResult run = irvo::run_process(spec);
    if (run.outcome != irvo::ProcessOutcome::Exited) throw std::runtime_error("rg: " + run.error);
    return run.stdout_text;
}

// Builds the database, points the cloud address at a fake that answers with one fixed vector, then
// times the whole call and its embedding step apart. Needs the settings that `run` installed.
void semantic(int chunks, int runs) {
    // Clears what an earlier run may have left; FORCE ends sessions still connected to it, which
    // would otherwise make the drop fail.
    run_on_maintenance("DROP DATABASE IF EXISTS " + kDatabase + " WITH (FORCE)");
    run_on_maintenance("CREATE DATABASE " + kDatabase);
    ::setenv("IRVO_DB_NAME", kDatabase.c_str(), 1);
    quietly(irvo::storage::init_db);
    const irvo::UserId user = irvo::storage::ensure_local_user_id();
    {
        irvo::storage::DbScope scope = irvo::storage::db();
        scope.exec("INSERT INTO projects (id, user_id, name, root_dir) VALUES (1, $1, 'bench', '')", user);
        scope.exec(
            "INSERT INTO project_files (id, project_id, user_id, filename, stored_path) VALUES "
            "(1, 1, $1, 'a.txt', ''), (2, 1, $1, 'b.txt', '')",
            user);
        // The chunks alternate between the two files: g = 1 goes to file 2, g = 2 to file 1. Each
        // text is a little over 1,000 characters, 200 times "text " after its number.
        scope.exec(
            "INSERT INTO project_file_chunks (project_file_id, project_id, user_id, chunk_index, chunk_text, "
            "start_char, end_char, sha256) SELECT 1 + g % 2, 1, $1, g, 'chunk ' || g || ' ' || repeat('text ', 200), "
            "g * 1000, g * 1000 + 1000, 'x' FROM generate_series(1, $2) g",
            user, chunks);
        // The condition on c.id is always true but ties the subquery to the outer row. Without it
        // PostgreSQL could evaluate the subquery once and give all the chunks the same vector.
        scope.exec(
            "INSERT INTO project_file_chunk_embeddings (chunk_id, embedding) SELECT c.id, "
            "(SELECT array_agg(random() - 0.5) FROM generate_series(1, 1536) WHERE c.id IS NOT NULL)::vector "
            "FROM project_file_chunks c");
        // The VACUUM below runs on a connection of its own, which sees these rows only once they
        // are committed.
        scope.commit();
    }
    pqxx::connection vacuum(irvo::storage::connection_string(kDatabase));
    // VACUUM refuses to run inside a transaction block, hence the nontransaction. ANALYZE gives
    // the planner statistics on the rows just loaded.
    pqxx::nontransaction(vacuum).exec("VACUUM ANALYZE project_file_chunk_embeddings");

    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-0.5, 0.5);
    irvo::memory::Embedding query(irvo::memory::kEmbeddingDimensions);
    for (double& v : query) v = value(random);
    irvo::fakes::FakeCloud cloud;
    irvo::fakes::FakeReply reply;
    // One text is asked for, so the list holds one vector; the reply is the same whatever the
    // text.
    reply.body = irvo::dumps_compact(irvo::Json{{"ok", true}, {"vectors", irvo::Json::array({query})}});
    cloud.on("POST", "/api/local/embeddings", reply);
    irvo::core::Settings settings = irvo::core::settings();
    settings.CLOUD_BASE_URL = cloud.base_url();
    // Has to come after the fake cloud is up, since its address is known only then, and before the
    // first timed call.
    irvo::core::install_settings(settings);

    std::string text;
    const double whole = median_ms(runs, [&] {
        quietly([&] { text = irvo::routing::get_project_context_semantic(user, irvo::ProjectId{1}, "q", 12000); });
    });
    const double embedding = median_ms(runs, [&] { irvo::memory::get_embedding_for_text("q"); });
    std::printf("semantic chunk context over %d stored chunk vectors, median of %d runs:\n", chunks, runs);
    std::printf("  whole call (embedding + statement)   %8.1f ms\n", whole);
    std::printf("  of which the loopback embedding      %8.1f ms\n", embedding);
    // A difference of two medians taken in separate series, not a timing of its own: 25 ms whole
    // and 3 ms embedding print as 22 ms.
    std::printf("  statement and rendering               %8.1f ms\n", whole - embedding);
    // Without a line break find gives npos, and substr then takes the whole text.
    std::printf("  answer: %zu characters, starts \"%s\"\n", text.size(), text.substr(0, text.find('\n')).c_str());
    run_on_maintenance("DROP DATABASE IF EXISTS " + kDatabase + " WITH (FORCE)");
}

int run(int argc, char** argv) {
    int files = 20000;
    int chunks = 10000;
    int runs = 11;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A flag given last, without its value, falls through to the usage message; a value that
        // is no number makes stoi throw, which main reports.
        if (arg == "--files" && i + 1 < argc) {
            files = std::stoi(argv[++i]);
        } else if (arg == "--chunks" && i + 1 < argc) {
            chunks = std::stoi(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::stoi(argv[++i]);
        } else {
            std::cerr << "usage: project_files_bench [--files <n>] [--chunks <n>] [--runs <n>]\n";
            return 1;
        }
    }

    const irvo::TempDirectory home("irvo-project-bench-");
    irvo::core::Settings settings = irvo::bench::pack_settings("general");
    settings.PROJECTS_ROOT = home.path() / "projects";
    irvo::core::install_settings(settings);
    // The 1 is the project id passed to the listing and search calls below.
    const fs::path root = settings.PROJECTS_ROOT / "1" / "files";
    std::cerr << "writing " << files << " files...\n";
    const int marked = make_tree(root, files);

    // This untimed call and rg's supply the two counts printed below, which show whether both
    // sides did the same work.
    const auto listed = irvo::routing::api_projects_list_files({1, 20000});
    const std::string rg_files = rg_output({"rg", "--files", "--hidden", "--no-ignore", root.string()});
    const auto rg_count = std::count(rg_files.begin(), rg_files.end(), '\n');
    const auto [ours_list, rg_list] = timed_side_by_side(
        runs,
        [&] {
            irvo::routing::api_projects_list_files({1, 20000});
        },
        [&] {
            rg_output({"rg", "--files", "--hidden", "--no-ignore", root.string()});
        });

    const irvo::Json found = irvo::routing::api_projects_search({1, kQuery, 200});
    const std::string rg_hits = rg_output({"rg", "-F", "-n", kQuery, root.string()});
    const auto [ours_search, rg_search] = timed_side_by_side(
        runs,
        [&] {
            irvo::routing::api_projects_search({1, kQuery, 200});
        },
        [&] {
            rg_output({"rg", "-F", "-n", kQuery, root.string()});
        });

    std::printf("project files: %d files in nested folders, median of %d runs:\n", files, runs);
    std::printf("  listing (list_files, %lld entries)       %8.1f ms\n",
                static_cast<long long>(listed.at("file_count").get<std::int64_t>()), ours_list);
    std::printf("  rg --files --hidden --no-ignore (%lld)   %8.1f ms\n", static_cast<long long>(rg_count), rg_list);
    // For example, 30 ms against rg's 20 ms gives 1.50, "met". A missed goal is only printed; the
    // exit code stays 0.
    std::printf("  ratio                                     %8.2f   (goal: at most 2) %s\n", ours_list / rg_list,
                ours_list / rg_list <= 2.0 ? "met" : "NOT MET");
    // Each marked file holds the query once, so hits and marked files can be compared directly.
    std::printf("  search (%lld hits of %d marked files)        %8.1f ms\n",
                static_cast<long long>(found.at("hit_count").get<std::int64_t>()), marked, ours_search);
    std::printf("  rg -F -n QUERY (%lld lines)                 %8.1f ms\n",
                static_cast<long long>(std::count(rg_hits.begin(), rg_hits.end(), '\n')), rg_search);
    std::printf("  ratio                                     %8.2f   (goal: at most 1.2) %s\n", ours_search / rg_search,
                ours_search / rg_search <= 1.2 ? "met" : "NOT MET");

    semantic(chunks, runs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Catching here also unwinds `run`, so its locals are destroyed, which an uncaught exception
    // does not guarantee.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "project_files_bench: " << error.what() << "\n";
        return 1;
    }
}
