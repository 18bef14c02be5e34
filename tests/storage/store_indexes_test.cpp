#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/recall_text.h"
#include "tarvel/storage/storage_internal.h"
#include "tarvel/storage/uncalled/uncalled.h"
#include "tests/storage/storage_test_helpers.h"

namespace irvo::storage {
namespace {

using test::run;

// Chunk texts for the keyword and nearest searches: letter case, LIKE's wildcards and escape
// character, characters outside ASCII (lower-cased by the database: final sigma, sharp s),
// white space, and texts shorter than a trigram.
const std::vector<std::string> kChunks = {
    "The Tide Tables for the harbour",
    "tide",
    "Low TIDE at noon",
    "STRASSE und Straße",
    "ΣΊΣΥΦΟΣ and σίσυφος",
    "naïve café crème",
    "emoji 🌊 waves",
    "100% sure_thing",
    "back\\slash and a_b",
    "abc",
    "ab",
    "x",
    "line\nbreak\ttab",
    "İstanbul",
    "  spaced   out  ",
    "the tide again",
};

const std::vector<std::string> kPatterns = {
    "tide", "TIDE", "ide tab", "the t", "ab",      "a",   "x",      "",        "%",
    "_",    "a_b",  "100%",    "sure_", "back\\s", "\\",  "straße", "strasse", "σίσυφος",
    "ς",    "café", "🌊",       "🌊 wav", "e\nbre",  "\tt", "i̇stan",  "  out",   "no such words anywhere in the memory",
};

// A vector of the stored width: `value` at `index`, zero elsewhere, as the statements take it.
std::string unit_vector(std::size_t index, double value) {
    memory::Embedding vector(memory::kEmbeddingDimensions, 0.0);
    vector.at(index) = value;
    return memory::query_vector_text(vector);
}

std::string lines(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& value : values) out += value + " | ";
    return out;
}

std::string rows(const pqxx::result& result) {
    std::string out;
    for (const pqxx::row& row : result) {
        for (const pqxx::field& field : row) out += (field.is_null() ? "<null>" : field.c_str()) + std::string(", ");
        out += "| ";
    }
    return out;
}

class StoreIndexesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::use_pack("general");
        test::printed_lines(init_db);
        user_ = ensure_local_user_id();
        // Rows of one conversation and of another, of another user, and one that is not private;
        // created in threes at the same time, so that order among equals is by id.
        for (std::size_t i = 0; i < kChunks.size(); ++i) {
            run("INSERT INTO vector_memory (user_id, conversation_id, message_id, chunk_text, embedding, "
                "visibility, created_at) VALUES ($1, $2, $3::bigint, $4, $5::vector, $6, "
                "timestamp '2025-01-01' + ($3::bigint / 3) * interval '1 minute')",
                i % 7 == 6 ? user_.value() + 1 : user_.value(), static_cast<std::int64_t>(1 + i % 2),
                static_cast<std::int64_t>(i), kChunks[i], unit_vector(i % 3, 0.5), i == 4 ? "shared" : "private");
        }
        run(R"(
            INSERT INTO conversations (id, user_id, title, project_id) VALUES
                (1, 1, 'one', NULL), (2, 1, 'two', NULL), (3, 1, 'three', 7), (4, 1, NULL, 7), (5, 2, 'theirs', NULL);
            INSERT INTO messages (conversation_id, user_id, role, content, created_at)
                SELECT 1 + g % 2, 1, CASE WHEN g % 2 = 0 THEN 'user' ELSE 'assistant' END,
                       CASE WHEN g % 5 = 0 THEN '   ' ELSE repeat('word ', g) END,
                       timestamp '2025-01-01' + (g / 4) * interval '1 minute'
                FROM generate_series(1, 14) g;
            INSERT INTO memory_facts (user_id, fact_text, created_at, last_used_at)
                SELECT 1 + g / 9, 'fact ' || g, timestamp '2025-01-01' + (g / 3) * interval '1 minute',
                       CASE WHEN g % 4 = 0 THEN timestamp '2025-01-01' + interval '2 minutes' END
                FROM generate_series(1, 10) g;)");
    }

    // Every read of the stored conversations and memory, each row on its text.
    std::vector<std::string> every_read() const {
        std::vector<std::string> out;
        DbScope scope = db();
        for (const std::string& pattern : kPatterns) {
            for (const std::optional<ConversationId> conversation :
                 {std::optional<ConversationId>(), std::optional(ConversationId{1}),
                  std::optional(ConversationId{2})}) {
                for (const int top_k : {2, 100}) {
                    out.push_back(
                        lines(memory::keyword_search_vector_memory(scope, pattern, user_, conversation, top_k)));
                }
            }
        }
        for (const std::size_t index : {0, 1, 2}) {
            const std::string query = unit_vector(index, 1.0);
            for (const int limit : {2, 100}) {
                out.push_back(rows(memory::nearest_user_rows(scope, user_, query, limit)));
                out.push_back(rows(memory::nearest_conversation_rows(scope, user_, ConversationId{1}, query, limit)));
                out.push_back(rows(memory::nearest_conversation_rows(scope, user_, ConversationId{2}, query, limit)));
            }
        }
        for (const std::int64_t conversation : {1, 2, 9}) {
            out.push_back(list_messages(conversation).dump());
            for (const RecentMessagesWindow& window :
                 {RecentMessagesWindow{.budget = 40, .max_rows = 3, .trimmed = true},
                  RecentMessagesWindow{.budget = SIZE_MAX, .max_rows = 100, .except_id = MessageId{3}}}) {
                const RecentMessages recent = list_recent_messages(scope, ConversationId{conversation}, window);
                out.push_back(recent.rows.dump() + " of " + std::to_string(recent.total_rows));
            }
        }
        for (const std::optional<ProjectId> project : {std::optional<ProjectId>(), std::optional(ProjectId{7})}) {
            out.push_back(list_conversations(user_, project).dump());
        }
        for (const int limit : {3, 100}) {
            out.push_back(lines(memory::get_recent_memory_facts(scope, user_, limit)));
        }
        return out;
    }

    // Plans of the connections opened from now on: the planner's own, or with the kinds of scan
    // in `off` ruled out.
    void plan_without(const std::vector<std::string>& off) const {
        const std::string database = "ALTER DATABASE " + database_.name();
        run(database + " RESET ALL");
        for (const std::string& setting : off) run(database + " SET " + setting + " = off");
    }

    static std::string plan_of(const std::string& sql) { return rows(run("EXPLAIN (COSTS OFF) " + sql)); }

    test::TestDatabase database_;
    UserId user_;
};

// The reads walk the indexes, in order or as bitmaps, or read the tables: the same rows in the
// same order, ties and LIMIT boundaries included, as a database without the indexes gives. Last
// the vector memory's keyword searches have only the trigram index to go through, whatever the
// length of the pattern.
TEST_F(StoreIndexesTest, EveryPlanGivesTheRowsAndOrderOfTheTablesAlone) {
    const std::vector<std::string> bitmaps_only = {"enable_seqscan", "enable_indexscan", "enable_indexonlyscan"};
    std::vector<std::vector<std::string>> indexed;
    for (const std::vector<std::string>& off :
         std::vector<std::vector<std::string>>{{}, {"enable_seqscan"}, bitmaps_only}) {
        plan_without(off);
        indexed.push_back(every_read());
    }
    run("DROP INDEX idx_vector_memory_conversation_created");
    indexed.push_back(every_read());
    EXPECT_NE(plan_of("SELECT chunk_text FROM vector_memory WHERE user_id = 1 AND LOWER(chunk_text) LIKE '%ab%' "
                      "ORDER BY created_at DESC, id DESC LIMIT 4")
                  .find(kTrigramIndexName),
              std::string::npos);

    plan_without({});
    for (const std::string& name : store_index_names_for_tests()) run("DROP INDEX IF EXISTS " + name);
    run(std::string("DROP INDEX ") + kTrigramIndexName);
    const std::vector<std::string> tables_alone = every_read();
    for (std::size_t i = 0; i < indexed.size(); ++i) {
        ASSERT_EQ(indexed[i].size(), tables_alone.size());
        for (std::size_t read = 0; read < tables_alone.size(); ++read) {
            EXPECT_EQ(indexed[i][read], tables_alone[read]) << "plan " << i << ", read " << read;
        }
    }
    // The fixture reaches the cases it is made for.
    EXPECT_EQ(lines(memory::keyword_search_vector_memory(kPatterns[0], user_, std::nullopt, 100)),
              "(keyword match) the tide again | (keyword match) Low TIDE at noon | (keyword match) tide | "
              "(keyword match) The Tide Tables for the harbour | ");
}

}  // namespace
}  // namespace irvo::storage
