/*
 * Checks the text that get_project_context_semantic builds from a project's stored chunks, and the
 * log lines it prints. The fixture stores chunks with chosen embeddings and fixes the vector
 * answered for the query, so each chunk's score is known beforehand. The tests then cover ranking
 * and layout, the limits on chunk count and characters, and the failures, which give empty text
 * instead of an exception.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tarvel/routing/routing.h"
#include "tests/memory/memory_fixture.h"

namespace irvo::routing {
namespace {

using memory::Embedding;
using memory::test::MemoryTest;
using storage::test::printed_lines;

// Relies on the two projects getting ids 1 and 2 in insertion order: add_chunk and context name
// them by those numbers.
class ProjectContext : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        for (const char* name : {"one", "two"}) {
            storage::test::run("INSERT INTO projects (user_id, name, root_dir) VALUES ($1, $2, '')", user_id_, name);
        }
        // With the query fixed at index 0, a chunk's value there alone decides its score, which
        // prints as 1 plus the value: 0.5 gives 1.50.
        answer_embeddings_with(unit(0));
    }

    // A stored chunk of project 1 (unless another is named) whose embedding is `value` at index 0.
    void add_chunk(const std::string& filename, const std::string& text, double value, std::optional<int> start = 0,
                   std::optional<int> end = 10, std::int64_t project = 1) {
        // Each call makes its own file row, so chunk_index can be 0 every time.
        const std::int64_t file =
            storage::test::run(
                "INSERT INTO project_files (project_id, user_id, filename, stored_path) VALUES ($1, $2, $3, '') RETURNING id",
                project, user_id_, filename)[0][0]
                .as<std::int64_t>();
        const std::int64_t chunk =
            storage::test::run(
                "INSERT INTO project_file_chunks (project_file_id, project_id, user_id, chunk_index, chunk_text, start_char, "
                "end_char, sha256) VALUES ($1, $2, $3, 0, $4, $5, $6, 'x') RETURNING id",
                file, project, user_id_, text, start, end)[0][0]
                .as<std::int64_t>();
        // The vector travels as text and is cast by pgvector. These vectors all point the same
        // way, so only their length ranks them.
        storage::test::run("INSERT INTO project_file_chunk_embeddings (chunk_id, embedding) VALUES ($1, $2::vector)",
                           chunk, memory::query_vector_text(unit(0, value)));
    }

    // Captures what the call prints. `lines` is overwritten, not appended to, so it holds the
    // output of the latest call alone.
    std::string context(const std::string& query, std::int64_t max_chars, std::vector<std::string>* lines = nullptr) {
        std::string text;
        const auto printed =
            printed_lines([&] { text = get_project_context_semantic(user_id_, ProjectId{1}, query, max_chars); });
        if (lines != nullptr) {
            *lines = printed;
        }
        return text;
    }
};

TEST_F(ProjectContext, RendersTheNearestChunksOfTheProject) {
    // Stored out of score order, so the ranking must come from the query. The blank chunk would
    // rank second at 1.90: it is counted among the 4 but gets no block. The chunk of project 2
    // would come first if the project weren't filtered.
    add_chunk("notes.md", "  second best \n", 0.5, 100, 180);
    add_chunk("", "nameless", 0.83456, std::nullopt, std::nullopt);
    add_chunk("a.txt", " \n\t ", 0.9);
    add_chunk("best.txt", "best", 1.0, 0, 4);
    add_chunk("other.txt", "another project", 5.0, 0, 1, 2);

    std::vector<std::string> lines;
    const std::string text = context("Where is the budget?", 18000, &lines);
    EXPECT_EQ(text,
              "[PROJECT FILES - 4 relevant chunks]\n\n"
              "--- best.txt:0-4 (score: 2.00) ---\nbest\n\n"
              "--- unknown:0-0 (score: 1.83) ---\nnameless\n\n"
              "--- notes.md:100-180 (score: 1.50) ---\nsecond best");
    const std::size_t counted = text.size() + 2;  // the trimmed final blank line
    EXPECT_EQ(lines,
              std::vector<std::string>{"[PROJECT CONTEXT] returned 4 chunks, " + std::to_string(counted) + " chars"});
    // One embedding request, for the query itself; stored chunks aren't embedded again.
    EXPECT_EQ(embedded_texts(), std::vector<std::string>{"Where is the budget?"});
}

TEST_F(ProjectContext, AtMostEightChunksWithinTheBudget) {
    // Scores fall from 2.00 in steps of 0.01, so f7 at 1.93 is the eighth and last, and f8 and f9
    // are left out.
    for (int i = 0; i < 10; ++i) {
        add_chunk("f" + std::to_string(i), "chunk " + std::to_string(i), 1.0 - 0.01 * i);
    }
    const std::string all = context("q", 18000);
    EXPECT_TRUE(all.starts_with("[PROJECT FILES - 8 relevant chunks]\n\n--- f0:0-10")) << all;
    EXPECT_TRUE(all.ends_with("--- f7:0-10 (score: 1.93) ---\nchunk 7")) << all;

    const std::string header = "[PROJECT FILES - 8 relevant chunks]\n\n";
    const std::string block = "--- f0:0-10 (score: 2.00) ---\nchunk 0\n\n";
    // The header is written whole even when it exceeds the budget; the first block then doesn't
    // fit and the marker takes its place.
    EXPECT_EQ(context("q", 10), "[PROJECT FILES - 8 relevant chunks]\n\n[...truncated...]");
    // The header has 37 characters and each block 39, so the budget is 37 + 117 - 1 = 153. Two
    // blocks reach 115 and a third would reach 154, one too many; it is dropped whole, not cut.
    const std::string two = context("q", static_cast<std::int64_t>(header.size() + 3 * block.size() - 1));
    EXPECT_TRUE(two.ends_with("chunk 1\n\n[...truncated...]")) << two;
    EXPECT_EQ(two.find("chunk 2"), std::string::npos);
}

TEST_F(ProjectContext, NothingToGiveGivesEmptyText) {
    std::vector<std::string> lines;
    // An empty query returns before anything is embedded or logged.
    EXPECT_EQ(context("", 18000, &lines), "");
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(embedded_texts().empty());

    EXPECT_EQ(context("q", 18000, &lines), "");
    EXPECT_EQ(lines, std::vector<std::string>{"[PROJECT CONTEXT] no chunks found for project_id=1"});

    // With a chunk stored, the empty results below come from the failures and not from an empty
    // project.
    add_chunk("a", "a", 1.0);
    Embedding huge = unit(0);
    huge[1] = 1e39;  // a double, but no single-precision number: never sent
    // A vector of 5 values has the wrong length, and 1e39 is above the single-precision maximum of
    // about 3.4e38. Both are reported like a failed request.
    for (const Embedding& vector : {Embedding(5, 0.1), huge}) {
        answer_embeddings_with(vector);
        EXPECT_EQ(context("q", 18000, &lines), "");
        EXPECT_EQ(lines, std::vector<std::string>{"[PROJECT CONTEXT] embedding failed, falling back empty"});
    }
    cloud_.on_request("POST", "/api/local/embeddings", [](const fakes::RecordedRequest&) { return reply(500, "{}"); });
    EXPECT_EQ(context("q", 18000, &lines), "");
    EXPECT_EQ(lines.back(), "[PROJECT CONTEXT] embedding failed, falling back empty");

    // Embedding works again, so the failure that follows can only come from the database query.
    answer_embeddings_with(unit(0));
    storage::test::run("DROP TABLE project_file_chunk_embeddings");
    EXPECT_EQ(context("q", 18000, &lines), "");
    ASSERT_EQ(lines.size(), 1U) << testing::PrintToString(lines);
    // Only the prefix is compared, because the rest is the database's own error text.
    EXPECT_TRUE(lines[0].starts_with("[PROJECT CONTEXT] pgvector query failed: ")) << lines[0];
}

}  // namespace
}  // namespace irvo::routing
