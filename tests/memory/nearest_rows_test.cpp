#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/memory/recall_text.h"
#include "tests/memory/memory_fixture.h"

namespace irvo::memory::test {
namespace {

using Rows = std::vector<std::string>;

// The two statements as they were when the sort carried each whole row, score computed above it:
// the reference the narrow sort must match row for row, score for score.
const std::string kWholeRowUserSql =
    "SELECT chunk_text, 1 - (embedding <#> $2::vector) AS score FROM vector_memory "
    "WHERE user_id = $1 AND visibility = $3 ORDER BY embedding <#> $2::vector, id LIMIT $4";
const std::string kWholeRowConversationSql =
    "SELECT chunk_text, 1 - (embedding <#> $3::vector) AS score FROM vector_memory "
    "WHERE user_id = $1 AND conversation_id = $2 AND visibility = $4 "
    "ORDER BY embedding <#> $3::vector, id LIMIT $5";

// Each row as "<text> <score>", the score in the text form that reads back as the same double.
Rows texts_of(const pqxx::result& result) {
    Rows rows;
    for (const pqxx::row& row : result) {
        rows.push_back(row["chunk_text"].as<std::string>() + " " + row["score"].as<std::string>());
    }
    return rows;
}

// A store with ties (equal vectors in several rows, so the id decides), scores on both sides of
// zero, rows of other users and other visibility, and rows stored out of line as the vector type
// before 0.2.0 kept them, mixed with rows kept in their row.
class NearestRowsTest : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        Embedding spread(kEmbeddingDimensions);
        for (std::size_t i = 0; i < spread.size(); ++i) spread[i] = std::sin(static_cast<double>(i)) / 40;
        const auto store = [&](int round) {
            const std::string r = std::to_string(round);
            add_row(1, "tie a" + r, unit(0, 0.5));
            add_row(2, "tie b" + r, unit(0, 0.5));
            add_row(1, "tie c" + r, unit(0, 0.5));
            add_row(1, "spread" + r, spread);
            add_row(1, "negative" + r, unit(0, -0.75));
            add_row(1, "zero" + r, unit(3, 0.25));
            add_row(1, "public" + r, unit(0, 0.9), "public");
            add_row(1, "stranger" + r, unit(0, 0.9), "private", user_id_.value() + 1000);
            add_row(std::nullopt, "no conversation" + r, unit(0, 0.5));
        };
        const auto toast_bytes = [] {
            return std::stol(column("SELECT pg_relation_size(reltoastrelid) FROM pg_class "
                                    "WHERE oid = 'vector_memory'::regclass")
                                 .at(0));
        };
        store(0);
        ASSERT_EQ(toast_bytes(), 0);
        // Stored out of line, then the column set back: as a database made before 0.2.0 holds them.
        storage::test::run("ALTER TABLE vector_memory ALTER COLUMN embedding SET STORAGE EXTERNAL");
        storage::test::run("ALTER TABLE vector_memory RESET (toast_tuple_target)");
        store(1);
        storage::test::run("ALTER TABLE vector_memory ALTER COLUMN embedding SET STORAGE MAIN");
        storage::test::run("ALTER TABLE vector_memory SET (toast_tuple_target = 8160)");
        store(2);
        ASSERT_GE(toast_bytes(), 9 * 1536 * 4);  // the nine vectors of the second round
    }
};

TEST_F(NearestRowsTest, TheNarrowSortGivesTheSameRowsScoresAndOrderAsTheWholeRowSort) {
    const std::string query = query_vector_text(unit(0));
    Embedding mixed = unit(0, 0.8);
    mixed[3] = 0.6;
    mixed[7] = -1e-30;  // below single precision: stored as zero
    const std::vector<std::string> queries = {query, query_vector_text(mixed)};
    // LIMIT edges: none, one, inside a tie, the exact count of matching rows, past it.
    const std::vector<int> limits = {0, 1, 2, 4, 5, 18, 21, 200};
    storage::DbScope scope = storage::db();
    for (const std::string& vector : queries) {
        for (const int limit : limits) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            const Rows user = texts_of(nearest_user_rows(scope, user_id_, vector, limit));
            EXPECT_EQ(user, texts_of(scope.exec(kWholeRowUserSql, user_id_, vector, std::string("private"), limit)));
            EXPECT_EQ(user.size(), static_cast<std::size_t>(std::min(limit, 21)));
            for (const std::optional<ConversationId> conversation :
                 {std::optional<ConversationId>(ConversationId{1}), std::optional<ConversationId>(ConversationId{2}),
                  std::optional<ConversationId>()}) {
                const Rows rows = texts_of(nearest_conversation_rows(scope, user_id_, conversation, vector, limit));
                const pqxx::result reference =
                    conversation ? scope.exec(kWholeRowConversationSql, user_id_, *conversation, vector,
                                              std::string("private"), limit)
                                 : scope.exec(kWholeRowConversationSql, user_id_, nullptr, vector,
                                              std::string("private"), limit);
                EXPECT_EQ(rows, texts_of(reference));
            }
            scope.commit();
        }
    }
    // The ties come in the order they were stored, in and out of line alike.
    EXPECT_EQ(texts_of(nearest_user_rows(scope, user_id_, query, 9)),
              (Rows{"tie a0 1.5", "tie b0 1.5", "tie c0 1.5", "no conversation0 1.5", "tie a1 1.5", "tie b1 1.5",
                    "tie c1 1.5", "no conversation1 1.5", "tie a2 1.5"}));
}

}  // namespace
}  // namespace irvo::memory::test
