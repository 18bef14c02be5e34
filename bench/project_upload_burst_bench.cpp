// Uploads that reach one project at the same moment, through the running server: each round sends
// 20 uploads at once, and the latency of each upload (request to answer) is gathered over the
// rounds as median and p95, beside the latency of one such upload sent alone:
//   1. 20 small texts under distinct names;
//   2. 20 small texts whose names clean to the same one ("r?.txt", "r:.txt", ...), so each needs
//      a numbered name;
//   3. 19 small texts sent while one large text (--large-mb) of the same project is being read.
//
//   project_upload_burst_bench [--rounds 5] [--kb 20] [--large-mb 60] [--embrix <another build's embrix>]
//
// Starts the embrix of this build (or the one named) against a loopback fake cloud, in a database
// of its own ("irvo_upload_burst_bench", dropped at the end); bench/project_upload_burst_bench.sh
// starts a throwaway cluster first.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;
using irvo::bench::Answer;
using irvo::bench::BenchServer;
using irvo::bench::Clock;
using irvo::bench::milliseconds_since;
using irvo::bench::sample_text;
const std::string kDatabase = "irvo_upload_burst_bench";
constexpr int kBurst = 20;

struct Options {
    int rounds = 5;
    int kb = 20;
    int large_mb = 60;
    std::string embrix = (fs::path(IRVO_BINARY_DIR) / "embrix").string();
};

Answer post_file(const BenchServer& server, std::int64_t project, const std::string& filename,
                 const std::string& bytes) {
    return server.post_file("/api/projects/" + std::to_string(project) + "/files", filename, bytes);
}

// Uploads every (name, bytes) pair at once, each from a thread of its own released together;
// answers each upload's latency in ms. Uploads named in `untimed` are sent but not timed.
std::vector<double> burst(const BenchServer& server, std::int64_t project,
                          const std::vector<std::pair<std::string, const std::string*>>& files, std::size_t untimed = 0,
                          std::chrono::milliseconds head_start = std::chrono::milliseconds(0)) {
    std::vector<double> ms(files.size());
    std::vector<std::string> failures(files.size());
    std::latch start(static_cast<std::ptrdiff_t>(files.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < files.size(); ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            if (i >= untimed) std::this_thread::sleep_for(head_start);
            const Clock::time_point begin = Clock::now();
            try {
                const Answer answer = post_file(server, project, files[i].first, *files[i].second);
                if (answer.status != 200) failures[i] = files[i].first + ": " + answer.body;
            } catch (const std::exception& failure) {
                failures[i] = files[i].first + ": " + failure.what();
            }
            ms[i] = milliseconds_since(begin);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) {
        if (!failure.empty()) throw std::runtime_error("upload failed: " + failure);
    }
    return std::vector<double>(ms.begin() + static_cast<std::ptrdiff_t>(untimed), ms.end());
}

void print_row(const char* what, const std::vector<double>& ms) {
    std::printf("  %-44s %4zu %9.1f %9.1f %9.1f\n", what, ms.size(), irvo::bench::median(ms),
                irvo::bench::percentile(ms, 0.95), *std::max_element(ms.begin(), ms.end()));
}

void run_bench(const Options& options) {
    const BenchServer server(options.embrix, kDatabase, std::chrono::seconds(300));
    const std::string small = sample_text(static_cast<std::size_t>(options.kb) * 1024, 7);
    const std::string large = sample_text(static_cast<std::size_t>(options.large_mb) * 1000 * 1000, 8);
    // Characters that clean to "_" in a file name.
    const std::vector<std::string> odd = {"?", ":", "*", "|", "<", ">", "#", "%", "&", "+",
                                          "=", "!", "@", "$", "^", "~", ";", ",", "'", "`"};

    // The reference: one small upload at a time.
    const std::int64_t alone_project = server.new_project("Alone");
    std::vector<double> alone;
    for (int i = 0; i < 2 * kBurst; ++i) {
        const Clock::time_point begin = Clock::now();
        if (post_file(server, alone_project, "alone_" + std::to_string(i) + ".txt", small).status != 200) {
            throw std::runtime_error("upload failed");
        }
        alone.push_back(milliseconds_since(begin));
    }

    std::vector<double> distinct;
    std::vector<double> alike;
    std::vector<double> beside_large;
    std::vector<double> large_ms;
    for (int round = 0; round < options.rounds; ++round) {
        const std::string r = std::to_string(round);
        std::vector<std::pair<std::string, const std::string*>> files;
        for (int i = 0; i < kBurst; ++i) files.emplace_back("doc_" + r + "_" + std::to_string(i) + ".txt", &small);
        const std::vector<double> d = burst(server, server.new_project("Distinct " + r), files);
        distinct.insert(distinct.end(), d.begin(), d.end());

        files.clear();
        for (int i = 0; i < kBurst; ++i) files.emplace_back("r" + odd[static_cast<std::size_t>(i)] + ".txt", &small);
        const std::vector<double> a = burst(server, server.new_project("Alike " + r), files);
        alike.insert(alike.end(), a.begin(), a.end());

        // The large text leaves 50 ms ahead of the small ones, so they meet it being read.
        files.clear();
        files.emplace_back("large.txt", &large);
        for (int i = 1; i < kBurst; ++i) files.emplace_back("small_" + std::to_string(i) + ".txt", &small);
        const Clock::time_point begin = Clock::now();
        const std::vector<double> b =
            burst(server, server.new_project("Large " + r), files, 1, std::chrono::milliseconds(50));
        large_ms.push_back(milliseconds_since(begin));
        beside_large.insert(beside_large.end(), b.begin(), b.end());
    }

    std::printf("embrix: %s\n", options.embrix.c_str());
    std::printf("%d rounds of %d uploads at once to one project, %d KB texts; large text %d MB\n", options.rounds,
                kBurst, options.kb, options.large_mb);
    std::printf("upload latency (ms)                               count    median       p95       max\n");
    print_row("reference: one upload at a time", alone);
    print_row("20 at once, distinct names", distinct);
    print_row("20 at once, names that clean alike", alike);
    print_row("19 at once beside a large text being read", beside_large);
    std::printf("  the large text's own round (upload to last answer): median %.0f ms\n",
                irvo::bench::median(large_ms));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!irvo::bench::read_flags(
            argc, argv, {{"--rounds", &options.rounds}, {"--kb", &options.kb}, {"--large-mb", &options.large_mb}},
            {{"--embrix", &options.embrix}})) {
        std::cerr << "usage: project_upload_burst_bench [--rounds 5] [--kb 20] [--large-mb 60] [--embrix <program>]\n";
        return 2;
    }
    if (options.rounds < 1 || options.kb < 1 || options.large_mb < 1) {
        std::cerr << "every count must be at least 1\n";
        return 2;
    }
    return irvo::bench::run_then_drop("project_upload_burst_bench", kDatabase, [&] { run_bench(options); });
}
