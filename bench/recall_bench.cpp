// Recall speed: the vector statements of recall over 100,000 stored rows of 1536 floats, timed
// through the back end's own functions, beside a single-threaded scan of the same floats in this
// program's memory; prints both, their ratio (goal: at most 3) and the database's plan.
//
//   recall_bench [--rows <n>] [--runs <n>] [--keep]
//
// Reaches the server through IRVO_DB_* as the back end does; bench/recall_bench.sh starts a
// throwaway cluster and installs this checkout's `vector` extension first. The rows go into the
// database "irvo_recall_bench" (made with init_db), which is dropped at the end unless --keep is
// given; a kept database with the right number of rows is used again without refilling.
// Exits 2 when the database and the scan disagree on the nearest rows, 1 on a usage or set-up
// error.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <pqxx/pqxx>

#include "tarvel/core/core.h"
#include "bench/bench_support.h"
#include "tarvel/memory/memory.h"
#include "tarvel/memory/recall_text.h"
#include "tarvel/storage/storage.h"
#include "bench/nearest_scan.h"
#include "bench/pack_settings.h"

namespace {

using irvo::bench::Clock;
using irvo::bench::median;
using irvo::bench::milliseconds_since;
using irvo::bench::quietly;
using irvo::bench::run_on_maintenance;

constexpr std::size_t kDim = irvo::bench::kVectorDimensions;
constexpr int kLimit = 10;
const std::string kDatabase = "irvo_recall_bench";

// Element i (0-based) of row g: a 32-bit mix of g * 1536 + i + 1, its top 16 bits scaled into
// [-0.5, 0.5): a multiple of 2^-16 and so exact in float. The database computes the same
// numbers when it fills the table.
float element(std::uint64_t g, std::uint64_t i) {
    std::uint64_t x = g * kDim + i + 1;
    x = ((x ^ (x >> 16)) * 73244475ULL) % 4294967296ULL;
    x = ((x ^ (x >> 16)) * 73244475ULL) % 4294967296ULL;
    x ^= x >> 16;
    return static_cast<float>(static_cast<std::int64_t>(x >> 16) - 32768) / 65536.0F;
}

const char* const kFillSql = R"(INSERT INTO vector_memory
        (user_id, conversation_id, message_id, chunk_index, chunk_text, embedding, visibility)
    SELECT 1, 1, g, 0, 'chunk ' || g,
        (SELECT array_agg(((x3 >> 16) - 32768)::float8 / 65536 ORDER BY i)
         FROM generate_series(1::bigint, 1536) i,
             LATERAL (SELECT g * 1536 + i AS x0) s0,
             LATERAL (SELECT ((x0 # (x0 >> 16)) * 73244475) % 4294967296 AS x1) s1,
             LATERAL (SELECT ((x1 # (x1 >> 16)) * 73244475) % 4294967296 AS x2) s2,
             LATERAL (SELECT x2 # (x2 >> 16) AS x3) s3),
        'private'
    FROM generate_series($1::bigint, $2::bigint) g)";

using Hit = irvo::bench::NearestHit;

std::vector<Hit> scan(const std::vector<float>& rows, const std::vector<float>& query) {
    return irvo::bench::nearest_scan(rows, query, kLimit);
}

// The rows a recall statement returned, as hits ("chunk <g>" names row g).
std::vector<Hit> hits_of(const pqxx::result& rows) {
    std::vector<Hit> hits;
    for (const pqxx::row& row : rows) {
        hits.push_back({row["score"].as<double>(), std::stoll(row["chunk_text"].as<std::string>().substr(6))});
    }
    return hits;
}

bool same_hits(const std::vector<Hit>& a, const std::vector<Hit>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].row != b[i].row || a[i].score != b[i].score) {
            return false;
        }
    }
    return true;
}

std::int64_t stored_rows() {
    irvo::storage::DbScope scope = irvo::storage::db();
    return scope.exec("SELECT count(*) FROM vector_memory")[0][0].as<std::int64_t>();
}

void fill(std::int64_t rows) {
    run_on_maintenance("DROP DATABASE IF EXISTS " + kDatabase + " WITH (FORCE)");
    run_on_maintenance("CREATE DATABASE " + kDatabase);
    quietly(irvo::storage::init_db);
    const auto start = Clock::now();
    constexpr std::int64_t batch = 10000;
    for (std::int64_t first = 1; first <= rows; first += batch) {
        irvo::storage::DbScope scope = irvo::storage::db();
        scope.exec(kFillSql, first, std::min(rows, first + batch - 1));
        scope.commit();
        std::cerr << "\rfilled " << std::min(rows, first + batch - 1) << " rows" << std::flush;
    }
    pqxx::connection connection(irvo::storage::connection_string(kDatabase));
    pqxx::nontransaction(connection).exec("VACUUM ANALYZE vector_memory");
    std::cerr << " in " << static_cast<int>(milliseconds_since(start) / 1000) << " s\n";
}

// The lines of the statement's plan that say how it ran: nodes, workers, time.
void print_plan(irvo::storage::DbScope& scope, const std::string& query) {
    const pqxx::result plan = scope.exec("EXPLAIN (ANALYZE, COSTS OFF) " + irvo::memory::kNearestConversationRowsSql,
                                         std::int64_t{1}, std::int64_t{1}, query, std::string("private"), kLimit);
    for (const pqxx::row& row : plan) {
        std::string line = row[0].as<std::string>();
        if (line.find("Sort Key") != std::string::npos || line.find("Filter") != std::string::npos) {
            continue;
        }
        std::cout << "    " << line << "\n";
    }
}

// Times the statements and the scan and prints the figures; 2 when they disagree.
int measure(std::int64_t rows, int runs) {
    // The same floats in memory, and the query vector as the recall statement receives it.
    std::vector<float> memory(static_cast<std::size_t>(rows) * kDim);
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
        for (std::size_t i = 0; i < kDim; ++i) {
            memory[r * kDim + i] = element(r + 1, i);
        }
    }
    irvo::memory::Embedding embedding(kDim);
    for (std::size_t i = 0; i < kDim; ++i) {
        embedding[i] = element(static_cast<std::uint64_t>(rows) + 1000, i);
    }
    const std::string query = irvo::memory::query_vector_text(embedding);
    // Read back as the server reads it ("[a,b,...]", each number by strtof).
    std::vector<float> query_floats;
    for (const char* p = query.c_str() + 1; query_floats.size() < kDim;) {
        char* end = nullptr;
        query_floats.push_back(std::strtof(p, &end));
        p = end + 1;
    }

    irvo::storage::DbScope scope = irvo::storage::db();
    const auto conversation = [&] {
        return irvo::memory::nearest_conversation_rows(scope, irvo::UserId{1}, irvo::ConversationId{1}, query, kLimit);
    };
    const auto user_wide = [&] { return irvo::memory::nearest_user_rows(scope, irvo::UserId{1}, query, kLimit); };

    // One of each first: the table into the server's cache, the floats into ours.
    const std::vector<Hit> expected = scan(memory, query_floats);
    const bool conversation_agrees = same_hits(hits_of(conversation()), expected);
    const bool user_agrees = same_hits(hits_of(user_wide()), expected);

    std::vector<double> database_ms;
    std::vector<double> scan_ms;
    std::vector<double> user_ms;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        conversation();
        database_ms.push_back(milliseconds_since(start));
        start = Clock::now();
        scan(memory, query_floats);
        scan_ms.push_back(milliseconds_since(start));
        start = Clock::now();
        user_wide();
        user_ms.push_back(milliseconds_since(start));
    }

    std::cout << "plan of the conversation statement:\n";
    print_plan(scope, query);

    scope.exec("SET LOCAL max_parallel_workers_per_gather = 0");
    std::vector<double> serial_ms;
    for (int r = 0; r < std::min(runs, 3); ++r) {
        const auto start = Clock::now();
        conversation();
        serial_ms.push_back(milliseconds_since(start));
    }

    const double database = median(database_ms);
    const double reference = median(scan_ms);
    const double ratio = database / reference;
    std::printf("recall over %lld rows of %zu floats, nearest %d, median of %d runs:\n", static_cast<long long>(rows),
                kDim, kLimit, runs);
    std::printf("  conversation statement (recall's own)       %8.1f ms\n", database);
    std::printf("  C scan of the same floats, one thread       %8.1f ms\n", reference);
    std::printf("  ratio                                       %8.2f   (goal: at most 3) %s\n", ratio,
                ratio <= 3.0 ? "met" : "NOT MET");
    std::printf("  user-wide statement                         %8.1f ms\n", median(user_ms));
    std::printf("  conversation statement, no parallel workers %8.1f ms\n", median(serial_ms));
    std::printf("  nearest rows agree with the scan: %s\n",
                conversation_agrees && user_agrees
                    ? "yes"
                    : "NO (is the server's vector library this checkout's? scripts/install-vector.sh)");
    if (!conversation_agrees || !user_agrees) {
        for (const auto& [name, hits] : {std::pair{"scan", expected}, std::pair{"database", hits_of(conversation())}}) {
            std::printf("  %s:", name);
            for (const Hit& hit : hits) {
                std::printf(" %lld %.17g", static_cast<long long>(hit.row), hit.score);
            }
            std::printf("\n");
        }
    }

    return conversation_agrees && user_agrees ? 0 : 2;
}

int run(int argc, char** argv) {
    std::int64_t rows = 100000;
    int runs = 7;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rows" && i + 1 < argc) {
            rows = std::stoll(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::stoi(argv[++i]);
        } else if (arg == "--keep") {
            keep = true;
        } else {
            std::cerr << "usage: recall_bench [--rows <n>] [--runs <n>] [--keep]\n";
            return 1;
        }
    }
    if (rows < kLimit || runs < 1) {
        std::cerr << "recall_bench: at least " << kLimit << " rows and one run\n";
        return 1;
    }

    irvo::core::Settings settings = irvo::bench::pack_settings("general");
    irvo::core::install_settings(settings);
    ::setenv("IRVO_DB_NAME", kDatabase.c_str(), 1);

    bool filled = false;
    try {
        filled = stored_rows() == rows;
    } catch (const std::exception&) {
    }
    if (!filled) {
        fill(rows);
    }
    const int status = measure(rows, runs);
    if (!keep) {
        run_on_maintenance("DROP DATABASE IF EXISTS " + kDatabase + " WITH (FORCE)");
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "recall_bench: " << error.what() << "\n";
        return 1;
    }
}
