// Project knowledge speed:
//   1. ingestion of a 5 MB text file against a loopback cloud that answers every embedding at
//      once, beside the same embedding calls made alone: chunks per second of each, and the share
//      of the ingestion's time that our own code (hashing, cleaning, chunking, storing) adds;
//   2. the project summary snippet for a project of 500 summarised files, beside the two plain
//      reads it makes.
//
//   knowledge_bench [--megabytes <n>] [--files <n>] [--runs <n>]
//
// Reaches the server through IRVO_DB_* as the back end does; bench/knowledge_bench.sh starts a
// throwaway cluster first. Works in the database "irvo_knowledge_bench", dropped at the end.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <pqxx/pqxx>

#include "tarvel/core/core.h"
#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "tarvel/knowledge/uncalled/uncalled.h"
#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "bench/bench_support.h"
#include "common/files/files.h"
#include "common/json/json.h"
#include "common/text/clean_text_basic.h"
#include "bench/pack_settings.h"
#include "tests/fakes/fake_cloud.h"

namespace {

using Clock = std::chrono::steady_clock;
using irvo::bench::sample_text;
// Spliced unquoted into the DROP and CREATE statements, so it has to stay a plain lower-case
// identifier.
const std::string kDatabase = "irvo_knowledge_bench";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Expects IRVO_DB_NAME to name a new, empty database already. Part 2 builds on the project and the
// big.txt row that part 1 creates, and exceptions pass through to main.
void run_bench(int megabytes, int files, int runs) {
    // Declared first so that it is destroyed last: the installed settings point at its address for
    // the whole run.
    irvo::fakes::FakeCloud cloud;
    // One vector for every text of a request, as the real service answers.
    cloud.on_request("POST", "/api/local/embeddings", irvo::fakes::embeddings_for);

    // Has to be installed before the first embedding call, so that the calls go to the loopback
    // cloud.
    irvo::core::Settings settings = irvo::bench::pack_settings("general");
    settings.CLOUD_BASE_URL = cloud.base_url();
    irvo::core::install_settings(settings);

    // With failbit set, every insertion into std::cout does nothing until clear(). The results are
    // printed with printf and errors go to std::cerr, so neither depends on this state.
    std::cout.setstate(std::ios::failbit);  // the schema step's progress lines
    irvo::storage::init_db();
    std::cout.clear();
    const irvo::UserId user_id = irvo::storage::ensure_local_user_id();
    // Declared outside the block because both parts use the ids after the scope that fills them
    // has closed.
    std::int64_t project_id = 0;
    std::int64_t file_id = 0;
    {
        irvo::storage::DbScope scope = irvo::storage::db();
        project_id = scope
                         .exec(
                             "INSERT INTO projects (user_id, name, root_dir) VALUES ($1, 'Bench', '/tmp') "
                             "RETURNING id",
                             user_id)[0][0]
                         .as<std::int64_t>();
        file_id = scope
                      .exec(
                          "INSERT INTO project_files (project_id, user_id, filename, stored_path) "
                          "VALUES ($1, $2, 'big.txt', '/x') RETURNING id",
                          project_id, user_id)[0][0]
                      .as<std::int64_t>();
        // Other transactions see the two rows only once they are committed, and the ingestion
        // below runs in a scope of its own.
        scope.commit();
    }

    // 1. Ingestion.
    irvo::TempDirectory folder("irvo-knowledge-bench-");
    const std::filesystem::path path = folder.path() / "big.txt";
    // The cast comes before the multiplication so that the product is computed in size_t; in int,
    // 2048 megabytes would already overflow.
    const std::string text = sample_text(static_cast<std::size_t>(megabytes) * 1024 * 1024);
    // The temporary stream is flushed and closed at the end of this statement, so the whole file
    // is on disk before the ingestion reads it.
    std::ofstream(path, std::ios::binary) << text;
    std::vector<std::string> chunk_texts;
    // Cleaned and chunked ahead of the clock, so that the baseline below times nothing but the
    // embedding calls.
    for (const irvo::knowledge::TextChunk& chunk : irvo::knowledge::_chunk_text(irvo::clean_text_basic(text))) {
        chunk_texts.push_back(chunk.text);
    }

    for (int run = 0; run < runs; ++run) {
        Clock::time_point start = Clock::now();
        // One call per chunk, one after another, with the vectors thrown away.
        for (const std::string& chunk : chunk_texts) irvo::memory::get_embedding_for_text(chunk);
        const double cloud_only = seconds_since(start);

        start = Clock::now();
        // Opening the scope falls inside the timed span, so it counts towards our own share.
        irvo::storage::DbScope con = irvo::storage::db();
        const irvo::knowledge::IngestionResult result = irvo::knowledge::ingest_project_file_to_db(
            con, user_id, irvo::ProjectId{project_id}, file_id, path, "big.txt");
        const double ingestion = seconds_since(start);

        // Both rates divide this count, so the baseline's rate holds only while chunk_texts has as
        // many chunks. The share is what the ingestion takes beyond the bare calls: 4 s against 3
        // s gives 100 * (4 - 3) / 4 = 25%. It turns negative if the bare calls happen to be
        // slower.
        const double n = static_cast<double>(result.chunk_count);
        std::printf(
            "ingestion %d MB: %lld chunks in %.2f s (%.0f chunks/s); embedding calls alone %.2f s "
            "(%.0f chunks/s); our own share %.0f%%\n",
            megabytes, static_cast<long long>(result.chunk_count), ingestion, n / ingestion, cloud_only, n / cloud_only,
            100.0 * (ingestion - cloud_only) / ingestion);
    }

    // 2. Snippet over many summarised files.
    {
        irvo::storage::DbScope scope = irvo::storage::db();
        // Adds file1.md to file500.md for the default of 500.
        scope.exec(
            "INSERT INTO project_files (project_id, user_id, filename, stored_path) "
            "SELECT $1, $2, 'file' || g || '.md', '/x' FROM generate_series(1, $3) g",
            project_id, user_id, files);
        // The JSON is put together from the file name, which works because the generated names
        // hold no quotes or backslashes. The id test leaves out big.txt, which gets no summary
        // here.
        scope.exec(
            "INSERT INTO project_file_summaries (project_file_id, project_id, user_id, sha256, summary) "
            "SELECT id, project_id, user_id, 'h', "
            "'{\"file_purpose\": \"Purpose of ' || filename || '\", \"key_topics\": [\"a\", \"b\"], "
            "\"important_entities\": [], \"how_to_use\": \"Read it.\", \"pitfalls\": []}' "
            "FROM project_files WHERE project_id = $1 AND id <> $2",
            project_id, file_id);
        scope.exec(
            "INSERT INTO project_summaries (project_id, user_id, summary) "
            "VALUES ($1, $2, '{\"project_purpose\": \"A bench project.\"}')",
            project_id, user_id);
        scope.commit();
    }
    // Each printed time is the mean over this many calls.
    const int calls = 50;
    for (int run = 0; run < runs; ++run) {
        Clock::time_point start = Clock::now();
        std::size_t length = 0;
        for (int i = 0; i < calls; ++i) {
            length += irvo::knowledge::get_project_summary_injection_snippet(user_id, irvo::ProjectId{project_id},
                                                                             "what files are in this project")
                          .size();
        }
        const double snippet = seconds_since(start) / calls;

        start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            // A new scope for each round, since the snippet function is handed none either. The
            // LEFT JOIN keeps files without a summary in the result.
            irvo::storage::DbScope scope = irvo::storage::db();
            scope.exec("SELECT summary FROM project_summaries WHERE project_id = $1 AND user_id = $2 LIMIT 1",
                       project_id, user_id);
            scope.exec(
                "SELECT f.filename, s.summary FROM project_files f LEFT JOIN project_file_summaries s "
                "ON s.project_file_id = f.id WHERE f.project_id = $1 AND f.user_id = $2 ORDER BY f.id",
                project_id, user_id);
        }
        const double reads = seconds_since(start) / calls;
        // The extra file is big.txt, so 500 summarised files print as 501. Seconds become
        // milliseconds: 0.004 prints as 4.00.
        std::printf("snippet over %d files: %.2f ms per call (%zu bytes); its two reads alone %.2f ms\n", files + 1,
                    snippet * 1000, length / calls, reads * 1000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int megabytes = 5;
    int files = 500;
    int runs = 2;
    if (!irvo::bench::read_flags(argc, argv, {{"--megabytes", &megabytes}, {"--files", &files}, {"--runs", &runs}})) {
        std::cerr << "usage: knowledge_bench [--megabytes <n>] [--files <n>] [--runs <n>]\n";
        return 1;
    }
    try {
        // Clears what an earlier run left behind when an exception kept it from reaching the last
        // DROP; CREATE DATABASE would fail on an existing name.
        irvo::bench::run_on_maintenance("DROP DATABASE IF EXISTS " + kDatabase + " WITH (FORCE)");
        irvo::bench::run_on_maintenance("CREATE DATABASE " + kDatabase + " TEMPLATE template1");
        ::setenv("IRVO_DB_NAME", kDatabase.c_str(), 1);
        // The environment variable has to be set before this call, which opens the first
        // connections to the new database.
        run_bench(megabytes, files, runs);
        // FORCE ends sessions still open on the database, which would otherwise make the DROP
        // fail.
        irvo::bench::run_on_maintenance("DROP DATABASE IF EXISTS " + kDatabase + " WITH (FORCE)");
    } catch (const std::exception& error) {
        std::cerr << "knowledge_bench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
