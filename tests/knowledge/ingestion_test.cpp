/*
 * Checks how a file's text becomes searchable knowledge, going through overlapping chunks and
 * cloud embeddings into PostgreSQL rows, with a fake cloud giving the answers. A test usually
 * scripts the cloud's replies, writes a file, ingests it, and then compares the stored rows and
 * the recorded requests. Replies have to be registered before the ingestion, because the embedding
 * request goes out during that call. Further tests cover failed and slow ingestions, the batching
 * of requests, deletion of the project, and the nearest-chunk search that reads the stored
 * vectors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256/sha256.h"
#include "common/text/white_space.h"
#include "tarvel/routing/routing.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "tarvel/knowledge/uncalled/uncalled.h"
#include "tests/knowledge/knowledge_fixture.h"
#include "tests/support/free_port.h"

namespace irvo::knowledge::test {
namespace {

// Holds one file id per test. Each ingestion goes under that id, so a second one within a test
// replaces the file's rows even when it reads from a different path.
class IngestionTest : public KnowledgeTest {
protected:
    void SetUp() override {
        KnowledgeTest::SetUp();
        file_id_ = add_file("notes.txt");
    }

    // The path says where the bytes are read, while the filename is passed separately, so a test
    // may ingest "empty.txt" and still have it count as "notes.txt". The connection scope lasts
    // only for this call.
    IngestionResult ingest(const std::filesystem::path& path, const std::string& filename = "notes.txt") {
        storage::DbScope con = storage::db();
        return ingest_project_file_to_db(con, user_id_, ProjectId{project_id_}, file_id_, path, filename);
    }

    // The table name is joined into the SQL because a table name can't be a bound parameter. The
    // table must have a project_file_id column.
    std::int64_t rows_of_file(const std::string& table) const {
        return count("SELECT count(*) FROM " + table + " WHERE project_file_id = $1", file_id_);
    }

    // Embedding rows are keyed by chunk id, so the file is reached through its chunks. An
    // embedding counts only while its chunk exists.
    std::int64_t embeddings_of_file() const {
        return count(
            "SELECT count(*) FROM project_file_chunk_embeddings e JOIN project_file_chunks c "
            "ON c.id = e.chunk_id WHERE c.project_file_id = $1",
            file_id_);
    }

    // Writes the row directly, so that a test can see whether an ingestion removes or keeps it.
    // The fixed hash 'h' is not the SHA-256 of any file's content.
    void store_summary(const std::string& summary) const {
        run("INSERT INTO project_file_summaries (project_file_id, project_id, user_id, sha256, summary) "
            "VALUES ($1, $2, $3, 'h', $4)",
            file_id_, project_id_, user_id_, summary);
    }

    std::int64_t file_id_ = 0;
};

// Text of `n` characters whose windows are told apart by their first letters.
std::string sample_text(std::size_t n) {
    std::string text;
    // The letter changes every 100 characters and starts over after 2600. Windows starting at 0,
    // 1550 and 3100 therefore begin with 'a', 'p' and 'f' (3100 / 100 = 31, and 31 % 26 = 5).
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + (i / 100) % 26);
    return text;
}

TEST_F(IngestionTest, StoresExtractChunksAndOneEmbeddingPerChunk) {
    // Windows are 1800 characters long and start 1550 apart, so neighbours share 250. The second
    // one ends at 3350, one character short of this text, which brings in a third window from 3100
    // to 3351.
    const std::string text = sample_text(3351);
    // The blanks and line ends around the text must not reach the extract: the expected length is
    // 3351 and the offsets count from the first letter.
    const std::filesystem::path path = write_file("notes.txt", "\r\n  " + text + "  \r\n\r\n\r\n");
    embed_every_text_as(unit(7, 0.25));
    store_summary("old summary");

    const IngestionResult result = ingest(path);

    // The hash covers the file's bytes as written, including the surrounding blanks that the
    // extract drops.
    EXPECT_EQ(result.sha256, sha256_file(path));
    EXPECT_EQ(result.extracted_chars, 3351);
    EXPECT_DOUBLE_EQ(result.quality_score, 1.0);
    EXPECT_EQ(result.chunk_count, 3);

    const pqxx::result extract =
        run("SELECT project_id, user_id, sha256, extracted_text, extracted_chars, quality_score, meta::text "
            "FROM project_file_extracts WHERE project_file_id = $1",
            file_id_);
    ASSERT_EQ(extract.size(), 1u);
    EXPECT_EQ(extract[0][0].as<std::int64_t>(), project_id_);
    EXPECT_EQ(extract[0][1].as<std::int64_t>(), user_id_.value());
    EXPECT_EQ(extract[0][2].as<std::string>(), result.sha256);
    EXPECT_EQ(extract[0][3].as<std::string>(), text);
    EXPECT_EQ(extract[0][4].as<std::int64_t>(), 3351);
    EXPECT_DOUBLE_EQ(extract[0][5].as<double>(), 1.0);
    const Json meta = parse_json(extract[0][6].as<std::string>());
    EXPECT_EQ(meta["filename"], "notes.txt");
    EXPECT_EQ(meta["source"], "text");

    const pqxx::result chunks =
        run("SELECT chunk_index, start_char, end_char, chunk_text, sha256 FROM project_file_chunks "
            "WHERE project_file_id = $1 ORDER BY chunk_index",
            file_id_);
    ASSERT_EQ(chunks.size(), 3u);
    const int starts[] = {0, 1550, 3100};
    const int ends[] = {1800, 3350, 3351};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[i][0].as<int>(), i);
        EXPECT_EQ(chunks[i][1].as<int>(), starts[i]);
        EXPECT_EQ(chunks[i][2].as<int>(), ends[i]);
        EXPECT_EQ(chunks[i][3].as<std::string>(), text.substr(starts[i], ends[i] - starts[i]));
        // Each chunk carries the hash of the whole file, not one of its own text.
        EXPECT_EQ(chunks[i][4].as<std::string>(), result.sha256);
    }

    // The chunks' texts go together in one request, in order.
    const std::vector<std::string> requests = bodies("/api/local/embeddings");
    ASSERT_EQ(requests.size(), 1u);
    // The second argument of substr is a length, so substr(1550, 1800) is the window from 1550 to
    // 3350. The last window is the remaining 251 characters.
    EXPECT_EQ(requests[0], R"({"texts": [")" + text.substr(0, 1800) + R"(", ")" + text.substr(1550, 1800) + R"(", ")" +
                               text.substr(3100) + R"("]})");
    EXPECT_EQ(embeddings_of_file(), 3);
    // The <#> operator of pgvector gives the negative inner product, so "-1" stands for an inner
    // product of 1 with the vector passed here.
    const std::vector<std::string> stored = column(
        "SELECT (e.embedding <#> $1::vector)::text FROM project_file_chunk_embeddings e "
        "JOIN project_file_chunks c ON c.id = e.chunk_id WHERE c.project_file_id = $2",
        embedding_vector_text(unit(7, 4.0)), file_id_);
    EXPECT_EQ(stored, (std::vector<std::string>{"-1", "-1", "-1"}));

    // The cached summary of the old content is gone.
    EXPECT_EQ(rows_of_file("project_file_summaries"), 0);
}

TEST_F(IngestionTest, AgainReplacesEveryRowWithNewChunkIds) {
    // 2000 characters give two chunks, 0 to 1800 and 1550 to 2000. The comparisons with
    // first_ids[0] and first_ids[1] below rely on there being two.
    const std::filesystem::path path = write_file("notes.txt", sample_text(2000));
    embed_every_text_as(unit(1));
    ingest(path);
    const std::vector<std::string> first_ids = column("SELECT id FROM project_file_chunks ORDER BY id");
    store_summary("{}");

    write_file("notes.txt", "short now");
    const IngestionResult result = ingest(path);

    EXPECT_EQ(result.chunk_count, 1);
    const std::vector<std::string> ids = column("SELECT id FROM project_file_chunks ORDER BY id");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_NE(ids[0], first_ids[0]);
    EXPECT_NE(ids[0], first_ids[1]);
    EXPECT_EQ(embeddings_of_file(), 1);
    EXPECT_EQ(rows_of_file("project_file_extracts"), 1);
    EXPECT_EQ(rows_of_file("project_file_summaries"), 0);
}

TEST_F(IngestionTest, EmptyTextStoresAnEmptyExtractAndNoChunks) {
    cloud_.on("POST", "/api/local/embeddings", embedding_reply(unit(1)));
    ingest(write_file("notes.txt", sample_text(100)));
    store_summary("{}");

    // A file of blanks alone is a valid ingestion, not an error. It clears the earlier chunk and
    // summary, and the extract row stays with an empty text and a quality of 0.
    const IngestionResult result = ingest(write_file("empty.txt", " \n\t \r\n"));

    EXPECT_EQ(result.chunk_count, 0);
    EXPECT_EQ(result.extracted_chars, 0);
    EXPECT_DOUBLE_EQ(result.quality_score, 0.0);
    EXPECT_EQ(column("SELECT extracted_text FROM project_file_extracts"), std::vector<std::string>{""});
    EXPECT_EQ(rows_of_file("project_file_chunks"), 0);
    EXPECT_EQ(rows_of_file("project_file_summaries"), 0);
    EXPECT_EQ(bodies("/api/local/embeddings").size(), 1u);  // only the first ingestion's
}

TEST_F(IngestionTest, ChunksWithoutAUsableVectorGetTheZeroVector) {
    // 1e300 fits a double, but pgvector stores 4-byte floats, whose largest value is about 3.4e38.
    // Such a vector has the right width and still can't be stored.
    const memory::Embedding huge(memory::kEmbeddingDimensions, 1e300);  // beyond single precision
    const std::vector<fakes::FakeReply> answers = {
        embedding_reply({1.0, 2.0, 3.0}),                   // wrong width
        reply(200, R"({"ok": true, "vectors": [[NaN]]})"),  // not JSON
        embedding_reply(huge),
        reply(500, R"({"detail": "down"})"),
        reply(200, R"({"ok": true, "vectors": []})"),
    };
    // 1000 characters fit in one window, so each bad answer concerns exactly one chunk and the
    // expected missing count is 1.
    const std::filesystem::path path = write_file("notes.txt", sample_text(1000));
    // The same file is ingested again for each answer, so the rows checked below were written by
    // the current round.
    for (const fakes::FakeReply& answer : answers) {
        cloud_.on("POST", "/api/local/embeddings", answer);
        printed_lines([&] {
            const IngestionResult result = ingest(path);
            EXPECT_EQ(result.chunk_count, 1);
            EXPECT_EQ(result.embeddings_missing, 1);  // the file is known to need another ingestion
        });
        // The count is also kept in the extract's meta, where it can be read after the result is
        // gone.
        EXPECT_EQ(column("SELECT meta->>'embeddings_missing' FROM project_file_extracts"),
                  std::vector<std::string>{"1"});
        // Only the zero vector has a zero inner product with itself.
        EXPECT_EQ(column("SELECT ((embedding <#> embedding) = 0)::text FROM project_file_chunk_embeddings"),
                  std::vector<std::string>{"true"})
            << answer.body.substr(0, 60);
    }
}

TEST_F(IngestionTest, WithTheCloudUnreachableEveryChunkGetsTheZeroVector) {
    {
        core::Settings settings = core::settings();
        // The changed settings must be installed before the ingestion below, which then finds
        // nothing listening at the cloud's address.
        settings.CLOUD_BASE_URL = irvo::test::unserved_base_url();
        core::install_settings(settings);
    }
    // 4000 characters make the windows 0 to 1800, 1550 to 3350 and 3100 to 4000. They share one
    // request, so its failure prints one line rather than three.
    const std::vector<std::string> lines =
        printed_lines([&] { EXPECT_EQ(ingest(write_file("notes.txt", sample_text(4000))).chunk_count, 3); });
    EXPECT_EQ(lines.size(), 1u);  // the one request of the three chunks
    EXPECT_EQ(embeddings_of_file(), 3);
}

TEST_F(IngestionTest, AMissingFileFailsBeforeAnyChange) {
    cloud_.on("POST", "/api/local/embeddings", embedding_reply(unit(1)));
    ingest(write_file("notes.txt", sample_text(100)));

    // Reading the file fails before the earlier rows are deleted, so both counts below stay at 1.
    EXPECT_THROW(ingest(folder_.path() / "missing.txt"), std::filesystem::filesystem_error);
    EXPECT_EQ(rows_of_file("project_file_extracts"), 1);
    EXPECT_EQ(rows_of_file("project_file_chunks"), 1);
}

TEST_F(IngestionTest, AFailedWriteLeavesTheFilesEarlierRowsAndAUsableConnection) {
    cloud_.on("POST", "/api/local/embeddings", embedding_reply(unit(1)));
    ingest(write_file("notes.txt", sample_text(100)));
    store_summary("kept");

    // A project that does not exist fails the extract's insert, after the deletes.
    storage::DbScope con = storage::db();
    EXPECT_THROW(ingest_project_file_to_db(con, user_id_, ProjectId{project_id_ + 1000}, file_id_,
                                           write_file("other.txt", sample_text(300)), "other.txt"),
                 pqxx::sql_error);
    // Uses the same connection as the failed call. PostgreSQL refuses further statements in an
    // aborted transaction, so this query works only if the failed one has been rolled back.
    EXPECT_EQ(con.exec("SELECT count(*) FROM project_file_chunks")[0][0].as<int>(), 1);

    EXPECT_EQ(rows_of_file("project_file_extracts"), 1);
    EXPECT_EQ(rows_of_file("project_file_chunks"), 1);
    EXPECT_EQ(embeddings_of_file(), 1);
    EXPECT_EQ(rows_of_file("project_file_summaries"), 1);
}

TEST_F(IngestionTest, NoDatabaseChangeOrLockWhileTheCloudAnswers) {
    cloud_.on("POST", "/api/local/embeddings", embedding_reply(unit(1)));
    ingest(write_file("notes.txt", sample_text(100)));
    // Without this, the polling loop below would see the first ingestion's request and stop before
    // the second one has sent its own.
    cloud_.clear_requests();

    fakes::FakeReply slow = embedding_reply(unit(2));
    slow.delay = std::chrono::milliseconds(3000);
    cloud_.on("POST", "/api/local/embeddings", slow);
    const std::filesystem::path path = write_file("notes.txt", sample_text(200));
    // The explicit launch policy makes the ingestion run on its own thread at once. The future's
    // destructor waits for that thread, and path is declared earlier, so the captured reference
    // stays valid even if an assertion leaves the test early.
    auto running = std::async(std::launch::async, [&] { return ingest(path); });
    // Waits up to 30 seconds (3000 times 10 ms) for the request to arrive. The reply is then held
    // back for 3 seconds, which is the time the checks below have.
    for (int i = 0; i < 3000 && cloud_.requests().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(cloud_.requests().empty());

    // While the embedding is awaited the old rows are there and nothing holds them.
    {
        // This scope closes before running.get(), since a row lock still held at that point could
        // block the ingestion's own deletes.
        storage::DbScope other = storage::db();
        // NOWAIT raises an error on a locked row instead of waiting, so a lock held by the
        // ingestion would fail the test. The value 100 is the length of the old text.
        EXPECT_EQ(other.exec("SELECT extracted_chars FROM project_file_extracts FOR UPDATE NOWAIT")[0][0].as<int>(),
                  100);
        // PostgreSQL does not allow FOR UPDATE together with an aggregate, so the rows are locked
        // in a subquery and counted outside it.
        EXPECT_EQ(
            other.exec("SELECT count(*) FROM (SELECT 1 FROM project_file_chunks FOR UPDATE NOWAIT) c")[0][0].as<int>(),
            1);
    }
    EXPECT_EQ(running.get().extracted_chars, 200);
    EXPECT_EQ(column("SELECT extracted_chars FROM project_file_extracts"), std::vector<std::string>{"200"});
}

// Texts go to the cloud in requests of at most kEmbeddingBatchTexts texts and
// kEmbeddingBatchBytes bytes, blank ones left out; every text still gets one embedding.
TEST_F(IngestionTest, EmbeddingRequestsCarryBoundedBatches) {
    embed_every_text_as(unit(3));
    std::string wide_emoji;
    // Each emoji is one character of four bytes, so a limit counted in characters instead of bytes
    // would let through four times as much and fail the cases below.
    for (int i = 0; i < 8000; ++i) wide_emoji += "\xF0\x9F\x98\x80";  // 32000 bytes
    // The division rounds down to the number of whole texts that fit. The two cases built on it
    // hold only while this number is not above kEmbeddingBatchTexts.
    const std::size_t per_request_by_bytes = kEmbeddingBatchBytes / wide_emoji.size();
    const struct {
        std::vector<std::string> texts;
        std::vector<std::size_t> request_sizes;
    } cases[] = {
        {std::vector<std::string>(kEmbeddingBatchTexts, "a"), {kEmbeddingBatchTexts}},
        {std::vector<std::string>(kEmbeddingBatchTexts + 1, "a"), {kEmbeddingBatchTexts, 1}},
        {std::vector<std::string>(per_request_by_bytes, wide_emoji), {per_request_by_bytes}},
        {std::vector<std::string>(per_request_by_bytes + 1, wide_emoji), {per_request_by_bytes, 1}},
        {{"a", " \n ", "", "b"}, {2}},
        {{" ", "\t"}, {}},
    };
    for (const auto& c : cases) {
        cloud_.clear_requests();
        // Starts at a wrong value, so the check for 0 passes only if the call writes the count
        // itself.
        std::size_t missing = 99;
        const std::vector<memory::Embedding> embeddings = _embed_texts_local(c.texts, &missing);
        ASSERT_EQ(embeddings.size(), c.texts.size());
        // Blank texts get the zero vector without counting as missing, because no embedding was
        // ever requested for them.
        EXPECT_EQ(missing, 0u);
        std::vector<std::size_t> sizes;
        for (const std::vector<std::string>& request : embedding_requests()) sizes.push_back(request.size());
        EXPECT_EQ(sizes, c.request_sizes) << c.texts.size();
        // Results keep the position of their text although blanks are not sent: for "a", " \n ",
        // "", "b" the vectors are unit(3), zero, zero, unit(3).
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(embeddings[i],
                      trim(c.texts[i]).empty() ? memory::Embedding(memory::kEmbeddingDimensions, 0.0) : unit(3))
                << i;
        }
    }

    // An answer without one vector per text leaves that request's texts without embedding.
    cloud_.on_sequence("POST", "/api/local/embeddings", {vectors_reply({unit(1)}), vectors_reply({unit(2)})});
    std::size_t missing = 0;
    // One text more than a batch holds, so the first request carries 64 texts and gets one vector,
    // and the second carries one text and gets one.
    const std::vector<std::string> texts(kEmbeddingBatchTexts + 1, "a");
    std::vector<memory::Embedding> embeddings;
    const std::vector<std::string> lines = printed_lines([&] { embeddings = _embed_texts_local(texts, &missing); });
    EXPECT_EQ(lines, std::vector<std::string>{"ERROR cloud embeddings: 1 vectors for 64 texts"});
    // All 64 texts of the first request count as missing, since the single vector can't be matched
    // to one of them. The second request is unaffected, so the last embedding is unit(2).
    EXPECT_EQ(missing, kEmbeddingBatchTexts);
    EXPECT_EQ(embeddings.front(), memory::Embedding(memory::kEmbeddingDimensions, 0.0));
    EXPECT_EQ(embeddings.back(), unit(2));

    // A cancelled ingestion sends nothing more.
    cloud_.clear_requests();
    // The callback reports cancellation from the start, so the exception must come before the
    // first request. The missing count is optional and may be null.
    EXPECT_THROW(_embed_texts_local(texts, nullptr, [] { return true; }), IngestionCancelled);
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(IngestionTest, DeletingTheProjectLeavesNoRowInAnyKnowledgeTable) {
    cloud_.on("POST", "/api/local/embeddings", embedding_reply(unit(1)));
    ingest(write_file("notes.txt", sample_text(2000)));
    store_summary("{}");
    // Together with the ingestion and the stored summary, this puts a row in each table checked
    // below, so a count of 0 can only come from the delete.
    run("INSERT INTO project_summaries (project_id, user_id, summary) VALUES ($1, $2, 's')", project_id_, user_id_);

    // Only the project row is deleted here. The rows that depend on it must go with that single
    // statement.
    run("DELETE FROM projects WHERE id = $1", project_id_);

    for (const char* table : {"project_files", "project_file_extracts", "project_file_chunks",
                              "project_file_chunk_embeddings", "project_file_summaries", "project_summaries"}) {
        EXPECT_EQ(column(std::string("SELECT count(*) FROM ") + table), std::vector<std::string>{"0"}) << table;
    }
}

TEST_F(IngestionTest, TheNearestChunkSearchFindsTheIngestedChunks) {
    cloud_.on_sequence(
        "POST", "/api/local/embeddings",
        {vectors_reply({unit(0), unit(1), unit(2)}), embedding_reply(unit(1))});  // the last one for the question below
    const std::string text = sample_text(3351);
    ingest(write_file("notes.txt", text));

    // Ascending order of the negative inner product puts the best match first. The middle chunk
    // got unit(1), the vector searched for, so it comes at -1 ahead of the other two at 0.
    const pqxx::result nearest =
        run("SELECT c.chunk_text, f.filename, c.start_char, c.end_char FROM project_file_chunk_embeddings e "
            "JOIN project_file_chunks c ON c.id = e.chunk_id JOIN project_files f ON f.id = c.project_file_id "
            "WHERE c.project_id = $1 AND c.user_id = $2 ORDER BY e.embedding <#> $3::vector LIMIT 8",
            project_id_, user_id_, embedding_vector_text(unit(1)));
    ASSERT_EQ(nearest.size(), 3u);
    EXPECT_EQ(nearest[0][0].as<std::string>(), text.substr(1550, 1800));
    EXPECT_EQ(nearest[0][1].as<std::string>(), "notes.txt");
    EXPECT_EQ(nearest[0][2].as<int>(), 1550);

    // The project's semantic context for a chat turn finds them too, the nearest first.
    const std::string context =
        routing::get_project_context_semantic(user_id_, ProjectId{project_id_}, "what about part two?");
    // The expected prefix ends just before the score, so the test fixes the count, the order and
    // the character range but not the number's value or format.
    EXPECT_TRUE(context.starts_with("[PROJECT FILES - 3 relevant chunks]\n\n--- notes.txt:1550-3350 (score: "))
        << context;
    EXPECT_NE(context.find(text.substr(1550, 1800)), std::string::npos);
}

}  // namespace
}  // namespace irvo::knowledge::test
