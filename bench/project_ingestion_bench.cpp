// Project uploads through the running server and their background ingestion:
//   1. the time from the first of <files> uploads (~<kb> KB of prose each, one after the other
//      to one project) until every chunk of every file has its embedding, beside the time the
//      fake cloud itself takes to answer the same embedding requests sent again straight from
//      this process with as many clients as the server ingests files at once;
//   2. the upload route's latency while that ingestion runs, beside its latency with nothing to
//      ingest (each of a few uploads made once the one before is ingested).
// With --large-mb N instead: one text of N MB (10^6 bytes) uploaded alone, the time from its
// upload until every chunk has its embedding and the number of embedding requests it took,
// beside the fake cloud's own time for the very same requests sent again from this process.
//
//   project_ingestion_bench [--files 100] [--kb 50] [--idle-uploads 8]
//   project_ingestion_bench --large-mb 40 [--embrix <another build's embrix, to compare>]
//
// Starts the embrix of this build against a loopback fake cloud, in a database of its own
// ("irvo_ingestion_bench", dropped at the end); bench/project_ingestion_bench.sh starts a
// throwaway cluster first.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "tarvel/memory/memory.h"
#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "common/http_client/http_client.h"
#include "common/json/json.h"
#include "common/text/clean_text_basic.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/support/running_program.h"

namespace {

namespace fs = std::filesystem;
using irvo::bench::Answer;
using irvo::bench::BenchServer;
using irvo::bench::Clock;
using irvo::bench::milliseconds_since;
using irvo::bench::sample_text;
const std::string kDatabase = "irvo_ingestion_bench";

struct Options {
    int files = 100;
    int kb = 50;
    int idle_uploads = 8;
    int large_mb = 0;
    std::string embrix = (fs::path(IRVO_BINARY_DIR) / "embrix").string();  // another build's, to compare
};

// Chunks of the project that have their embedding.
std::int64_t embedded_chunks(std::int64_t project_id) {
    irvo::storage::DbScope scope = irvo::storage::db();
    return scope
        .exec(
            "SELECT count(*) FROM project_file_chunk_embeddings e JOIN project_file_chunks c ON c.id = e.chunk_id "
            "WHERE c.project_id = $1",
            project_id)[0][0]
        .as<std::int64_t>();
}

void wait_for_chunks(std::int64_t project_id, std::int64_t expected, irvo::test::RunningProgram& program) {
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(10);
    while (embedded_chunks(project_id) < expected) {
        if (Clock::now() > deadline || program.exit_status()) {
            throw std::runtime_error("ingestion did not finish:\n" + program.log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The one file of the project is ingested: its extract holds the registered bytes' hash, and
// every chunk has its embedding.
bool file_ingested(std::int64_t project_id) {
    irvo::storage::DbScope scope = irvo::storage::db();
    return scope
               .exec(
                   "SELECT count(*) FROM project_files f JOIN project_file_extracts x ON x.project_file_id = f.id "
                   "AND x.sha256 = f.sha256 WHERE f.project_id = $1 AND (SELECT count(*) FROM project_file_chunks c "
                   "WHERE c.project_file_id = f.id) > 0 AND NOT EXISTS (SELECT 1 FROM project_file_chunks c "
                   "LEFT JOIN project_file_chunk_embeddings e ON e.chunk_id = c.id WHERE c.project_file_id = f.id "
                   "AND e.chunk_id IS NULL)",
                   project_id)[0][0]
               .as<std::int64_t>() > 0;
}

void run_large(BenchServer& server, int megabytes) {
    irvo::fakes::FakeCloud& cloud = server.cloud;
    irvo::test::RunningProgram& program = server.program();
    const std::int64_t project = server.new_project("Large");
    const std::string document = sample_text(static_cast<std::size_t>(megabytes) * 1000 * 1000, 4242);
    cloud.clear_requests();

    const Clock::time_point first = Clock::now();
    const Answer answer =
        server.post_file("/api/projects/" + std::to_string(project) + "/files", "large.txt", document);
    const double upload_ms = milliseconds_since(first);
    if (answer.status != 200) throw std::runtime_error("upload: " + answer.body);
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(30);
    while (!file_ingested(project)) {
        if (Clock::now() > deadline || program.exit_status()) {
            throw std::runtime_error("ingestion did not finish:\n" + program.log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double ingestion_ms = milliseconds_since(first);

    std::vector<std::string> bodies;
    std::size_t texts = 0;
    for (const irvo::fakes::RecordedRequest& request : cloud.requests()) {
        if (request.path != "/api/local/embeddings") continue;
        bodies.push_back(request.body);
        texts += irvo::parse_json(request.body).at("texts").size();
    }
    std::int64_t chunks = 0;
    {
        irvo::storage::DbScope scope = irvo::storage::db();
        chunks = scope.exec("SELECT count(*) FROM project_file_chunks WHERE project_id = $1", project)[0][0]
                     .as<std::int64_t>();
    }

    // The fake cloud's own time: the same request bodies again, one after the other, as the
    // ingestion of one file sends them.
    irvo::HttpOptions options;
    options.total_timeout = std::chrono::seconds(60);
    const Clock::time_point cloud_start = Clock::now();
    for (const std::string& body : bodies) {
        if (irvo::http_post_json(cloud.base_url() + "/api/local/embeddings", body, options).status != 200) {
            std::cerr << "the fake cloud did not answer an embedding request\n";
        }
    }
    const double cloud_ms = milliseconds_since(cloud_start);

    std::printf("one text of %d MB uploaded alone: %lld chunks stored\n", megabytes, static_cast<long long>(chunks));
    std::printf("  upload answered after                             %9.0f ms\n", upload_ms);
    std::printf("  ingestion, upload to last embedding stored:       %9.0f ms\n", ingestion_ms);
    std::printf("  embedding requests: %zu carrying %zu texts (%.1f texts per request)\n", bodies.size(), texts,
                bodies.empty() ? 0.0 : static_cast<double>(texts) / static_cast<double>(bodies.size()));
    std::printf("  the fake cloud alone, same %zu requests:         %9.0f ms  (ingestion / cloud = %.2f)\n",
                bodies.size(), cloud_ms, ingestion_ms / cloud_ms);
}

void run_bench(const Options& options) {
    BenchServer server(options.embrix, kDatabase, std::chrono::seconds(60));
    irvo::fakes::FakeCloud& cloud = server.cloud;
    irvo::test::RunningProgram& program = server.program();
    if (options.large_mb > 0) {
        run_large(server, options.large_mb);
        return;
    }
    // The documents, and the chunks the ingestion cuts from them.
    std::vector<std::string> documents;
    std::vector<std::string> chunk_texts;
    std::size_t bytes = 0;
    for (int i = 0; i < options.files + options.idle_uploads; ++i) {
        documents.push_back(
            sample_text(static_cast<std::size_t>(options.kb) * 1024, 1000u + static_cast<std::uint32_t>(i)));
        if (i < options.files) {
            bytes += documents.back().size();
            for (const irvo::knowledge::TextChunk& chunk :
                 irvo::knowledge::_chunk_text(irvo::clean_text_basic(documents.back()))) {
                chunk_texts.push_back(chunk.text);
            }
        }
    }

    // Uploads with nothing to ingest beside them: each once the one before is ingested.
    const std::int64_t quiet_project = server.new_project("Quiet");
    std::vector<double> idle_ms;
    std::int64_t quiet_chunks = 0;
    for (int i = 0; i < options.idle_uploads; ++i) {
        const std::string& document = documents[static_cast<std::size_t>(options.files + i)];
        const Clock::time_point start = Clock::now();
        const Answer answer = server.post_file("/api/projects/" + std::to_string(quiet_project) + "/files",
                                               "quiet_" + std::to_string(i) + ".txt", document);
        idle_ms.push_back(milliseconds_since(start));
        if (answer.status != 200) throw std::runtime_error("upload: " + answer.body);
        quiet_chunks +=
            static_cast<std::int64_t>(irvo::knowledge::_chunk_text(irvo::clean_text_basic(document)).size());
        wait_for_chunks(quiet_project, quiet_chunks, program);
    }

    // The burst: every upload at once after the other, while the ingestion runs.
    const std::int64_t project = server.new_project("Burst");
    cloud.clear_requests();
    std::vector<double> busy_ms;
    const Clock::time_point first = Clock::now();
    for (int i = 0; i < options.files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "doc_%03d.txt", i);
        const Clock::time_point start = Clock::now();
        const Answer answer = server.post_file("/api/projects/" + std::to_string(project) + "/files", name,
                                               documents[static_cast<std::size_t>(i)]);
        busy_ms.push_back(milliseconds_since(start));
        if (answer.status != 200) throw std::runtime_error("upload: " + answer.body);
    }
    const double uploads_done_ms = milliseconds_since(first);
    wait_for_chunks(project, static_cast<std::int64_t>(chunk_texts.size()), program);
    const double ingestion_ms = milliseconds_since(first);

    // The fake cloud's own time for the same embedding requests (the bodies the server sent),
    // from this process, with as many clients as the server ingests files at once.
    std::vector<std::string> sent;
    for (const irvo::fakes::RecordedRequest& request : cloud.requests()) {
        if (request.path == "/api/local/embeddings") sent.push_back(request.body);
    }
    std::atomic<std::size_t> next{0};
    const Clock::time_point cloud_start = Clock::now();
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < irvo::knowledge::kIngestionWorkers; ++c) {
        clients.emplace_back([&] {
            irvo::HttpOptions http;
            http.total_timeout = std::chrono::seconds(60);
            for (std::size_t i = next++; i < sent.size(); i = next++) {
                if (irvo::http_post_json(cloud.base_url() + "/api/local/embeddings", sent[i], http).status != 200) {
                    std::cerr << "the fake cloud did not answer an embedding request\n";
                }
            }
        });
    }
    for (std::thread& client : clients) client.join();
    const double cloud_ms = milliseconds_since(cloud_start);

    std::printf("%d documents of %d KB (%.1f MB), %zu chunks, %zu files ingested at once\n", options.files, options.kb,
                static_cast<double>(bytes) / 1e6, chunk_texts.size(), irvo::knowledge::kIngestionWorkers);
    std::printf("  ingestion, first upload to last embedding stored: %9.0f ms  (%.1f ms per document)\n", ingestion_ms,
                ingestion_ms / options.files);
    std::printf("  the fake cloud alone, same %zu embedding requests:  %9.0f ms  (ingestion / cloud = %.2f)\n",
                sent.size(), cloud_ms, ingestion_ms / cloud_ms);
    std::printf("  all %d uploads answered after                     %9.0f ms  (last embedding %.0f ms later)\n",
                options.files, uploads_done_ms, ingestion_ms - uploads_done_ms);
    std::printf("upload route latency (ms):        median    p95     max\n");
    std::printf("  while ingestion runs (%3d)     %7.1f %7.1f %7.1f\n", options.files, irvo::bench::median(busy_ms),
                irvo::bench::percentile(busy_ms, 0.95), *std::max_element(busy_ms.begin(), busy_ms.end()));
    std::printf("  nothing to ingest     (%3d)     %7.1f %7.1f %7.1f\n", options.idle_uploads,
                irvo::bench::median(idle_ms), irvo::bench::percentile(idle_ms, 0.95),
                *std::max_element(idle_ms.begin(), idle_ms.end()));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!irvo::bench::read_flags(argc, argv,
                                 {{"--files", &options.files},
                                  {"--kb", &options.kb},
                                  {"--idle-uploads", &options.idle_uploads},
                                  {"--large-mb", &options.large_mb}},
                                 {{"--embrix", &options.embrix}})) {
        std::cerr
            << "usage: project_ingestion_bench [--files 100] [--kb 50] [--idle-uploads 8] | --large-mb 40 [--embrix <program>]\n";
        return 2;
    }
    if (options.files < 1 || options.kb < 1 || options.idle_uploads < 1) {
        std::cerr << "every count must be at least 1\n";
        return 2;
    }
    return irvo::bench::run_then_drop("project_ingestion_bench", kDatabase, [&] { run_bench(options); });
}
