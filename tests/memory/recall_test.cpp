/*
 * Tests recall of stored chat text by vector nearness and by keyword. Plain tests pin the helpers
 * that split a query into words and format vectors and result lines. The fixture tests then insert
 * rows with chosen vectors, script what the fake cloud answers to an embedding request, run a
 * search while its output is captured, and compare both the returned lines and the printed ones.
 * Rows and the cloud's answer have to be in place before the search runs, and the order of
 * insertion matters, because keyword hits come back newest first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tarvel/memory/recall_text.h"
#include "tarvel/memory/memory_internal.h"
#include "tarvel/memory/uncalled/uncalled.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"
#include "tests/memory/memory_fixture.h"
#include "tests/support/repeat.h"
#include "tests/support/scoped_env.h"

namespace irvo::memory::test {
namespace {

using irvo::test::repeat;

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Building blocks

TEST(QueryTokens, AsciiRunsOfThreeOrMoreWithoutStopWords) {
    // The expected tokens are a set, so neither their order nor a repeated word in the query
    // counts.
    struct Case {
        std::string query;
        std::set<std::string> tokens;
    };
    // Any character outside ASCII letters and digits ends a run, and runs under three characters
    // are dropped. So "café naïve résumé" leaves "caf" and "sum", as "na", "ve" and "r" are too
    // short, and "x86_64" leaves "x86" but not "64". Stop words go even when long enough, such as
    // "really" and "today".
    const std::vector<Case> cases = {
        {"What is the Budget for Q3 2024?", {"budget", "2024"}},
        {"the THE you your really today", {}},
        {"a an i me my do is it", {}},
        {"café naïve résumé", {"caf", "sum"}},
        {"東京 москва", {}},
        {"", {}},
        {"apple apple APPLE", {"apple"}},
        {"snake_case_name x86_64", {"snake", "case", "name", "x86"}},
        {"\u212Aelvin", {"kelvin"}},  // KELVIN SIGN lower-cases to an ASCII k
        {"i'm im", {}},
        {"bad\xff"
         "bytes",
         {"bad", "bytes"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_query_tokens(c.query), c.tokens) << c.query;
    }
}

// The query is split into tokens as in the test above, and one token found anywhere in the snippet
// is enough, even inside a longer word: "car" hits "scarf", and "budget" hits although "plans"
// does not.
TEST(HasTokenOverlap, SubstringOfTheLowerCasedSnippet) {
    EXPECT_TRUE(_has_token_overlap("car", "a SCARF"));
    EXPECT_TRUE(_has_token_overlap("Budget plans", "(keyword match) the BUDGET"));
    EXPECT_FALSE(_has_token_overlap("budget", "budge it"));
    // Two equal texts still do not overlap here: the query consists of stop words, so no token is
    // left to look for.
    EXPECT_FALSE(_has_token_overlap("the and you", "the and you"));
    EXPECT_FALSE(_has_token_overlap("", "anything"));
    EXPECT_FALSE(_has_token_overlap("budget", ""));
}

TEST(RecallText, QueryVectorAndScoreForms) {
    // Numbers are written with eight decimals and no exponent, whatever their size. 0.123456786
    // rounds up to 0.12345679, and -1e-10 rounds to zero but keeps its minus sign.
    EXPECT_EQ(query_vector_text({0.123456786, -1e-10, -0.0, 1e20, 0.5, 3}),
              "[0.12345679,-0.00000000,-0.00000000,100000000000000000000.00000000,0.50000000,3.00000000]");
    EXPECT_EQ(query_vector_text({}), "[]");
    EXPECT_EQ(vector_match_line(1.234, "text"), "(vector match ~1.23) text");
    // 0.125 and 1.375 are exact in binary, so both are true ties at the third decimal. They go to
    // the even digit: 0.12 is rounded down, 1.38 up.
    EXPECT_EQ(vector_match_line(0.125, "t"), "(vector match ~0.12) t");
    EXPECT_EQ(vector_match_line(1.375, "t"), "(vector match ~1.38) t");
    EXPECT_EQ(vector_match_line(2.0, ""), "(vector match ~2.00) ");
}

// ---------------------------------------------------------------------------------------------
// Keyword search

class RecallTest : public MemoryTest {
protected:
    // The keyword search and searches without an embedding do not look at vectors.
    void add_text(std::optional<std::int64_t> conversation_id, const std::string& text) {
        add_row(conversation_id, text, unit(0));
    }

    // Standard output and result of one search.
    template <typename Search>
    std::pair<Lines, Lines> run(Search&& search) {
        // Declared outside the lambda because the search has to run inside printed_lines for its
        // output to be caught, while its result is needed after that call returns.
        Lines result;
        const Lines printed = printed_lines([&] { result = search(); });
        return {printed, result};
    }

    // A database setting that cannot connect, for the life of the returned object.
    std::unique_ptr<irvo::test::ScopedEnv> without_database() {
        auto env = std::make_unique<irvo::test::ScopedEnv>();
        env->set("IRVO_DB_NAME", database_.name() + "_missing");
        return env;
    }
};

TEST_F(RecallTest, KeywordSearchIsCaseInsensitiveNewestFirstPerConversationOrUserWide) {
    add_text(1, "  Apple pie notes ");
    add_text(2, "apple tart");
    add_text(1, "pear crumble");
    add_text(1, "APPLE juice");
    // This row matches the word and the conversation but appears in none of the results below, so
    // the keyword search is bound to the user. The shared row after it belongs to the searching
    // user and is found.
    add_row(1, "apple of another user", unit(0), "private", user_id_.value() + 1);
    add_row(1, "apple shared", unit(0), "shared");

    EXPECT_EQ(
        keyword_search_vector_memory("Apple", user_id_, ConversationId{1}),
        (Lines{"(keyword match) apple shared", "(keyword match) APPLE juice", "(keyword match)   Apple pie notes "}));
    // The limit is applied after sorting, so the oldest of the three hits is the one that falls
    // away.
    EXPECT_EQ(keyword_search_vector_memory("apple", user_id_, ConversationId{1}, 2),
              (Lines{"(keyword match) apple shared", "(keyword match) APPLE juice"}));
    // Keyword lines carry the chunk as stored, outer blanks included. That is why the pie line has
    // three spaces after its label: one from the label and two from the text.
    const Lines everywhere = {"(keyword match) apple shared", "(keyword match) APPLE juice",
                              "(keyword match) apple tart", "(keyword match)   Apple pie notes "};
    EXPECT_EQ(keyword_search_vector_memory("apple", user_id_), everywhere);
    // Conversation 0 acts like no conversation at all and searches everything the user has.
    EXPECT_EQ(keyword_search_vector_memory("apple", user_id_, ConversationId{0}), everywhere);
    EXPECT_EQ(keyword_search_vector_memory("grape", user_id_), Lines{});
}

TEST_F(RecallTest, KeywordQueriesDropControlCharactersAndKeepLikeWildcards) {
    add_text(1, "alpha\tbeta");
    add_text(1, "line one\nline two");
    add_text(1, "100% sure");
    add_text(1, "cat");
    add_text(1, "cut");

    // The \x01 is removed while the tab stays, so the cleaned query still equals the stored text
    // apart from case.
    EXPECT_EQ(keyword_search_vector_memory("ALPHA\tBE\x01TA", user_id_, ConversationId{1}),
              Lines{"(keyword match) alpha\tbeta"});
    // The carriage return goes and the newline stays, which lets a query with Windows line ends
    // find text stored with plain newlines.
    EXPECT_EQ(keyword_search_vector_memory("one\r\nline", user_id_, ConversationId{1}),
              Lines{"(keyword match) line one\nline two"});
    // The length is passed explicitly, since a string built from the bare literal would end at the
    // NUL and search for "c" alone.
    EXPECT_EQ(keyword_search_vector_memory(std::string("c\0a\x1bt", 5), user_id_, ConversationId{1}),
              Lines{"(keyword match) cat"});
    // The underscore is not escaped and stands for any one character, so it finds "cut" as well as
    // "cat".
    EXPECT_EQ(keyword_search_vector_memory("c_t", user_id_, ConversationId{1}),
              (Lines{"(keyword match) cut", "(keyword match) cat"}));
    // The percent sign acts as a wildcard too: it covers "% " between the "0" and the "s" of "100%
    // sure".
    EXPECT_EQ(keyword_search_vector_memory("0%s", user_id_, ConversationId{1}), Lines{"(keyword match) 100% sure"});
    // Nothing left after cleaning matches every chunk: the newest come back.
    EXPECT_EQ(keyword_search_vector_memory("\x02\x03", user_id_, ConversationId{1}, 2),
              (Lines{"(keyword match) cut", "(keyword match) cat"}));
    // A backslash at the end escapes the closing wildcard instead of breaking the statement.
    EXPECT_EQ(keyword_search_vector_memory("cut\\", user_id_, ConversationId{1}), Lines{});
    // A byte that is not valid UTF-8 leads to an empty list, not to an exception out of the
    // search.
    EXPECT_EQ(keyword_search_vector_memory("bad\xff", user_id_, ConversationId{1}), Lines{});
}

// ---------------------------------------------------------------------------------------------
// User-wide search

TEST_F(RecallTest, UserWideSearchKeepsTheTopRowsThatScoreAndShareAWord) {
    // With the query vector at unit(0), a row's score is 1 plus the second argument of its unit()
    // call. The limit of 4 picks the rows scoring 1.90, 1.50, 1.234 and 1.125.
    add_row(1, "Apple pie recipe notes", unit(0, 0.234));   // score 1.234
    add_row(2, "  apple tart  ", unit(0, 0.125));           // score 1.125
    add_row(1, "apple juice", unit(0, -1.0));               // score 0: never shown
    // Scores 1.90 and so takes one of the four places before the word test drops it. The place is
    // not refilled, which is why "apple crumble" in fifth place never shows.
    add_row(2, "banana bread", unit(0, 0.9));               // no shared word
    add_row(1, "apple " + repeat("é", 700), unit(0, 0.5));  // cut to 600 characters
    add_row(1, "apple crumble", unit(0, 0.01));             // passes, but is the fifth row
    add_row(1, "apple of another user", unit(0, 2.0), "private", user_id_.value() + 1);
    // This row and the one before it would score 3.00 and head the list. Their absence shows that
    // the vector search takes the user's own private rows, while the keyword search also finds
    // shared ones.
    add_row(1, "apple shared", unit(0, 2.0), "shared");
    answer_embeddings_with(unit(0));

    const auto [printed, lines] = run([&] { return search_vector_memory_snippets(user_id_, "  Apple?\n", 4, 500); });
    // The vector lines trim the chunk, so "  apple tart  " loses its outer blanks. The long text
    // is cut to 600 characters, which is "apple " and 594 letters, and then gets " ..." added.
    EXPECT_EQ(lines, (Lines{"(vector match ~1.50) " + cp_prefix("apple " + repeat("é", 700), 600) + " ...",
                            "(vector match ~1.23) Apple pie recipe notes", "(vector match ~1.12) apple tart"}));
    // raw_rows counts what the database returned under the limit, kept what was left after the
    // score and word tests.
    EXPECT_EQ(printed, Lines{"[VEC] q= Apple? kept= 3 raw_rows= 4"});
    // The cloud is asked for the trimmed query, with its capital letter and question mark
    // untouched.
    EXPECT_EQ(embedded_texts(), Lines{"Apple?"});

    // A score of zero or below never passes, even as the only row.
    const auto [printed_low, low] = run([&] { return search_vector_memory_snippets(user_id_, "juice", 10, 500); });
    // "apple juice" does contain the word, so its score of 0 is what removes it. The limit of 10
    // lets all six private rows of the user through as raw rows.
    EXPECT_EQ(low, Lines{});
    EXPECT_EQ(printed_low, Lines{"[VEC] q= juice kept= 0 raw_rows= 6"});
}

TEST_F(RecallTest, SixHundredCharactersStayWholeOneMoreIsCut) {
    // "apple " is 6 characters and the 594 letters make it 600. Each "é" takes two bytes, so a
    // limit counted in bytes would cut this text as well.
    const std::string exact = "apple " + repeat("é", 594);
    const std::string longer = exact + "z";
    add_row(1, exact, unit(0, 0.5));
    add_row(1, longer, unit(0, 0.4));
    answer_embeddings_with(unit(0));

    printed_lines([&] {
        EXPECT_EQ(search_vector_memory_snippets(user_id_, "apple"),
                  (Lines{"(vector match ~1.50) " + exact, "(vector match ~1.40) " + exact + " ..."}));
    });
    printed_lines([&] {
        // The conversation search does not shorten: the text of 601 characters comes back whole. A
        // chunk found both ways is listed twice, once under each label, so the removal of repeats
        // does not reach across the labels.
        EXPECT_EQ(search_vector_memory_for_conversation("apple", user_id_, ConversationId{1}, 4, 200),
                  (Lines{"(vector match ~1.50) " + exact, "(vector match ~1.40) " + longer, "(keyword match) " + longer,
                         "(keyword match) " + exact}));
    });
}

TEST_F(RecallTest, UserWideSearchFallsBackToKeywordsWithoutAnEmbedding) {
    for (int i = 0; i < 6; ++i) {
        // The rows alternate between conversations 1 and 2, so four hits in a row prove that the
        // fallback is not limited to one conversation.
        add_text(i % 2 + 1, "the orchard row " + std::to_string(i));
    }
    add_text(1, "nothing here");

    // No vector: the keyword search over all conversations, top_k lines, no token test.
    answer_embeddings_with(Embedding{});
    // The stored rows begin with "the", so the query could not match with its leading blank. The
    // fallback therefore searches for the trimmed text.
    const auto [printed, lines] = run([&] { return search_vector_memory_snippets(user_id_, " the orchard ", 4, 500); });
    EXPECT_EQ(lines, (Lines{"(keyword match) the orchard row 5", "(keyword match) the orchard row 4",
                            "(keyword match) the orchard row 3", "(keyword match) the orchard row 2"}));
    EXPECT_EQ(printed, Lines{});

    // A failing cloud call: its own line, then the same fallback.
    cloud_.on_request("POST", "/api/local/embeddings",
                      [](const fakes::RecordedRequest&) { return reply(503, "busy"); });
    const auto [printed_503, lines_503] =
        run([&] { return search_vector_memory_snippets(user_id_, "orchard row 1", 4, 500); });
    EXPECT_EQ(lines_503, Lines{"(keyword match) the orchard row 1"});
    EXPECT_EQ(printed_503, Lines{"ERROR cloud embeddings status: 503 busy"});

    // A failure of the fallback itself gives an empty list, silently.
    const auto env = without_database();
    EXPECT_EQ(search_vector_memory_snippets(user_id_, "orchard"), Lines{});
}

TEST_F(RecallTest, EmptyQueriesAskNothingOfTheCloudOrTheDatabase) {
    answer_embeddings_with(unit(0));
    const auto env = without_database();
    // The second query mixes ASCII blanks with U+3000, the ideographic space, so an empty query is
    // one that is empty after trimming Unicode white space.
    for (const std::string& query : {std::string(), std::string(" \n\t\u3000")}) {
        const auto [printed_user, user] = run([&] { return search_vector_memory_snippets(user_id_, query); });
        const auto [printed_conv, conv] =
            run([&] { return search_vector_memory_for_conversation(query, user_id_, ConversationId{1}); });
        EXPECT_EQ(user, Lines{});
        EXPECT_EQ(conv, Lines{});
        EXPECT_EQ(printed_user, Lines{});
        EXPECT_EQ(printed_conv, Lines{});
    }
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(RecallTest, AQueryVectorOfAnotherWidthIsLoggedAndTheKeywordSearchAnswers) {
    add_row(1, "orchard plan", unit(0, 0.5));
    add_row(2, "orchard budget", unit(0, 0.5));
    // Three numbers cannot be compared with stored vectors of 1536. Both searches have to notice
    // this, print the two widths and go on with keywords instead of failing.
    answer_embeddings_with(Embedding{0.1, 0.2, 0.3});

    const auto [printed_user, user] = run([&] { return search_vector_memory_snippets(user_id_, "orchard"); });
    EXPECT_EQ(user, (Lines{"(keyword match) orchard budget", "(keyword match) orchard plan"}));
    EXPECT_EQ(printed_user,
              Lines{"[VEC] query embedding has 3 dimensions, stored embeddings have 1536: keyword search instead"});

    const auto [printed_conv, conv] =
        run([&] { return search_vector_memory_for_conversation("orchard", user_id_, ConversationId{1}, 4, 200); });
    // The fallback keeps the scope of its search: the user-wide one found both rows, this one
    // leaves out the row of conversation 2.
    EXPECT_EQ(conv, Lines{"(keyword match) orchard plan"});
    EXPECT_EQ(
        printed_conv,
        Lines{"[VEC][CONV] query embedding has 3 dimensions, stored embeddings have 1536: keyword search instead"});
}

// ---------------------------------------------------------------------------------------------
// Conversation search

class ConversationRecallTest : public RecallTest {
protected:
    void SetUp() override {
        RecallTest::SetUp();
        // The first three rows differ just in case and outer blanks, so they form one text for the
        // check on repeats. "weather notes" shares no word with the queries, "apollo budget"
        // scores 0, and the row in conversation 2 would lead with 1.90 if the search ever left its
        // conversation.
        add_row(1, "Project Apollo launch plan", unit(0, 0.5));
        add_row(1, "PROJECT APOLLO LAUNCH PLAN", unit(0, 0.45));
        add_row(1, "  project apollo launch plan ", unit(0, 0.4));
        add_row(1, "weather notes", unit(0, 0.3));
        add_row(1, "apollo budget", unit(0, -1.0));
        add_row(2, "apollo elsewhere", unit(0, 0.9));
        answer_embeddings_with(unit(0));
    }
};

TEST_F(ConversationRecallTest, VectorLinesThenKeywordLinesWithoutRepeats) {
    const auto [printed, lines] =
        run([&] { return search_vector_memory_for_conversation(" apollo ", user_id_, ConversationId{1}, 4, 200); });
    // Of the three equal plans the vector part keeps the best one. "apollo budget" stays at 0.00,
    // since this search has no lower bound on the score. Among the keyword lines the oldest plan
    // is missing because it differs from "PROJECT APOLLO LAUNCH PLAN" in case alone, while the one
    // with extra leading blanks counts as a different line.
    EXPECT_EQ(lines, (Lines{
                         "(vector match ~1.50) Project Apollo launch plan",
                         "(vector match ~0.00) apollo budget",
                         // The keyword search takes the query untrimmed: " apollo " is not in "apollo budget".
                         "(keyword match)   project apollo launch plan ",
                         "(keyword match) PROJECT APOLLO LAUNCH PLAN",
                     }));
    // All five rows of the conversation were read. Two plans fell out as repeats and "weather
    // notes" for lack of a shared word, which leaves two.
    EXPECT_EQ(printed, Lines{"[VEC][CONV] q= apollo kept_vec= 2 raw_rows= 5"});

    // A query that carries a whole attachment is logged as a short preview on one line.
    const std::string attachment = "apollo notes\n" + std::string(50000, 'x');
    const Lines long_printed =
        run([&] {
            return search_vector_memory_for_conversation(attachment, user_id_, ConversationId{1}, 4, 200);
        }).first;
    ASSERT_EQ(long_printed.size(), 1u);
    EXPECT_TRUE(long_printed[0].starts_with("[VEC][CONV] q= " + log_preview(attachment) + " kept_vec= "))
        << long_printed[0];
    // The query has more than 50000 characters, so this bound fails as soon as the log line
    // carries the query itself.
    EXPECT_LT(long_printed[0].size(), 200u);
}

TEST_F(ConversationRecallTest, BothVectorStatementsCanRunInParallelWorkersAndFindTheSameRows) {
    const std::string query = query_vector_text(unit(0));
    // Text and score go into one string, so a later comparison notices a changed score or order as
    // well as a changed row.
    const auto found = [&](storage::DbScope& scope) {
        Lines rows;
        for (const pqxx::row& row : nearest_conversation_rows(scope, user_id_, ConversationId{1}, query, 4)) {
            rows.push_back(row["chunk_text"].as<std::string>() + " " + row["score"].as<std::string>());
        }
        for (const pqxx::row& row : nearest_user_rows(scope, user_id_, query, 4)) {
            rows.push_back(row["chunk_text"].as<std::string>() + " " + row["score"].as<std::string>());
        }
        return rows;
    };
    storage::DbScope scope = storage::db();
    const Lines serial = found(scope);
    // Conversation 1 has five rows and the user six, so each of the two statements fills its limit
    // of 4.
    ASSERT_EQ(serial.size(), 8U);

    // Parallel workers made free, and the table read whole (the conversation's rows could come
    // from its index): a plan that cannot use them has a function that is not parallel safe.
    scope.exec("SET LOCAL enable_indexscan = off");
    scope.exec("SET LOCAL enable_bitmapscan = off");
    // With workers costing nothing and no minimum table size, the planner has a reason to use them
    // even for a handful of rows.
    scope.exec("SET LOCAL parallel_setup_cost = 0");
    scope.exec("SET LOCAL parallel_tuple_cost = 0");
    scope.exec("SET LOCAL min_parallel_table_scan_size = 0");
    // EXPLAIN returns the plan as one text column with a row for each line, so the rows are joined
    // before the search for a word.
    const auto plan = [&](const pqxx::result& lines) {
        std::string text;
        for (const pqxx::row& line : lines) text += line[0].as<std::string>() + "\n";
        return text;
    };
    const std::string conversation_plan = plan(scope.exec("EXPLAIN " + kNearestConversationRowsSql, user_id_,
                                                          std::int64_t{1}, query, std::string("private"), 4));
    // Gather is the plan node that collects rows from parallel workers. Without it the statement
    // would run in a single process.
    EXPECT_NE(conversation_plan.find("Gather"), std::string::npos) << conversation_plan;
    const std::string user_plan =
        plan(scope.exec("EXPLAIN " + kNearestUserRowsSql, user_id_, query, std::string("private"), 4));
    EXPECT_NE(user_plan.find("Gather"), std::string::npos) << user_plan;
    // EXPLAIN alone does not run the statements, so they are run again under the new settings and
    // must give the same rows, scores and order.
    EXPECT_EQ(found(scope), serial);
}

TEST_F(ConversationRecallTest, TheLimitIsMaxRowsOrElseTopK) {
    EXPECT_EQ(printed_lines([&] {
                  // With no max_rows, top_k bounds both the rows read and the lines returned. The
                  // two rows read are the same plan in different case, so one vector line is left,
                  // and the newest keyword hit fills the second place.
                  EXPECT_EQ(
                      search_vector_memory_for_conversation("apollo", user_id_, ConversationId{1}, 2),
                      (Lines{"(vector match ~1.50) Project Apollo launch plan", "(keyword match) apollo budget"}));
              }),
              Lines{"[VEC][CONV] q= apollo kept_vec= 1 raw_rows= 2"});
    printed_lines([&] {
        // max_rows wins over top_k here, and it counts vector and keyword lines together: one
        // vector line leaves no room for a keyword line.
        EXPECT_EQ(search_vector_memory_for_conversation("apollo", user_id_, ConversationId{1}, 200, 1),
                  Lines{"(vector match ~1.50) Project Apollo launch plan"});
    });
}

TEST_F(ConversationRecallTest, QueriesWithoutTokensFindNothing) {
    // Contains "the" literally, so a plain keyword search would find it. The empty result below
    // thus comes from the query having no tokens, not from a lack of matching text.
    add_row(1, "the plan", unit(0, 0.5));
    for (const std::string query : {"the", "東京", "me to"}) {
        printed_lines([&] {
            EXPECT_EQ(search_vector_memory_for_conversation(query, user_id_, ConversationId{1}, 4, 200), Lines{})
                << query;
            EXPECT_EQ(search_vector_memory_snippets(user_id_, query), Lines{}) << query;
        });
    }
}

TEST_F(ConversationRecallTest, WithoutAnEmbeddingTheConversationsKeywordHitsAnswerUpToTen) {
    for (int i = 0; i < 12; ++i) {
        add_text(1, "apollo note " + std::to_string(i));
    }
    answer_embeddings_with(Embedding{});
    // The two pairs would give limits of 200 and 2, yet both runs return ten lines. Without an
    // embedding this search has its own fixed limit of ten.
    for (const auto& [top_k, max_rows] : std::vector<std::pair<int, std::optional<int>>>{{4, 200}, {2, std::nullopt}}) {
        const auto [printed, lines] = run([&] {
            return search_vector_memory_for_conversation("apollo", user_id_, ConversationId{1}, top_k, max_rows);
        });
        ASSERT_EQ(lines.size(), 10u);
        EXPECT_EQ(lines.front(), "(keyword match) apollo note 11");
        // Twelve notes numbered 0 to 11, newest first and cut at ten, end at number 2.
        EXPECT_EQ(lines.back(), "(keyword match) apollo note 2");
        EXPECT_EQ(printed, Lines{});
    }
}

TEST_F(ConversationRecallTest, ANullConversationHasNoVectorRowsButKeywordHitsFromEverywhere) {
    // Both words occur in the row "apollo elsewhere", but the keyword search looks for the whole
    // query as one piece of text, and here the order is reversed.
    const auto [printed, lines] =
        run([&] { return search_vector_memory_for_conversation("elsewhere apollo", user_id_, std::nullopt, 4, 200); });
    EXPECT_EQ(lines, Lines{});  // "elsewhere apollo" is no chunk's substring
    EXPECT_EQ(printed, Lines{"[VEC][CONV] q= elsewhere apollo kept_vec= 0 raw_rows= 0"});

    printed_lines([&] {
        // The row belongs to conversation 2, so without a conversation the keyword part covers all
        // of the user's conversations even though the vector part reads no rows.
        EXPECT_EQ(search_vector_memory_for_conversation("apollo elsewhere", user_id_, std::nullopt, 4, 200),
                  Lines{"(keyword match) apollo elsewhere"});
    });
}

// ---------------------------------------------------------------------------------------------
// Store, then recall

TEST_F(RecallTest, AStoredLongMessageIsFoundByVectorAndByKeyword) {
    std::string message;
    for (int i = 0; message.size() < 6000; ++i) {
        message += "Our greenhouse irrigation schedule, step " + std::to_string(i) +
                   ": water the tomatoes at dawn and check the valves. ";
    }
    // The fake cloud gives every chunk this same vector. Searched with 1.0 on the same axis, each
    // chunk scores 1 + 0.6 = 1.60.
    answer_embeddings_with(unit(7, 0.6));
    keep_conversation(3);
    insert_vector_memory_for_message(watch(3), MessageId{42}, message, "user");
    // The expected chunks come from the same splitter, applied to the trimmed message, and the row
    // count then confirms that each chunk was stored once.
    const std::vector<std::string> chunks = split_into_chunks(trim(message));
    ASSERT_GE(chunks.size(), 3u);
    ASSERT_EQ(column("SELECT count(*)::text FROM vector_memory"), Lines{std::to_string(chunks.size())});

    answer_embeddings_with(unit(7, 1.0));
    const auto [printed, by_vector] =
        run([&] { return search_vector_memory_snippets(user_id_, "When do I water the greenhouse?", 4, 500); });
    ASSERT_EQ(by_vector.size(), 4u);
    // All scores are equal, so this also pins the order among ties: chunks come back in the order
    // they have in the message.
    for (std::size_t i = 0; i < by_vector.size(); ++i) {
        EXPECT_EQ(by_vector[i], "(vector match ~1.60) " + cp_prefix(trim(chunks[i]), 600) +
                                    (cp_length(trim(chunks[i])) > 600 ? " ..." : ""));
    }

    cloud_.on_request("POST", "/api/local/embeddings",
                      [](const fakes::RecordedRequest&) { return reply(500, "down"); });
    const auto [printed_down, by_keyword] =
        run([&] { return search_vector_memory_for_conversation("valves", user_id_, ConversationId{3}, 4, 200); });
    // Counts the chunks that hold the word, since a chunk border may fall anywhere in a sentence.
    // The expected number is then capped at ten, the limit of the keyword fallback.
    const auto with_valves = std::count_if(chunks.begin(), chunks.end(), [](const std::string& chunk) {
        return chunk.find("valves") != std::string::npos;
    });
    EXPECT_EQ(by_keyword.size(), static_cast<std::size_t>(std::min<long>(with_valves, 10)));
    // Guards against a test that passes with next to nothing found.
    EXPECT_GE(by_keyword.size(), 3u);
    for (const std::string& line : by_keyword) {
        EXPECT_EQ(line.rfind("(keyword match) ", 0), 0u);
        EXPECT_NE(line.find("valves"), std::string::npos);
    }
}

// A turn's two searches of one query with one shared embedding: the cloud is asked once, and
// both answer and print what each prints alone. A query that got no vector (the cloud failed, or
// gave one of another width) is asked again by the next search, with its own line.
TEST_F(ConversationRecallTest, SearchesSharingTheQueryEmbeddingAskOnceAndAnswerAsAlone) {
    struct Case {
        const char* name;
        std::function<void()> cloud;
        // Embedding requests expected when both searches share one object: 1 if the cloud gave a
        // vector, even one of another width, and 2 if the call failed, because then the second
        // search asks again.
        std::size_t shared_requests;
    };
    const std::vector<Case> cases = {
        {"a vector", [&] { answer_embeddings_with(unit(0)); }, 1},
        {"another width", [&] { answer_embeddings_with(Embedding{0.1, 0.2}); }, 1},
        {"a failing cloud",
         [&] {
             cloud_.on_request("POST", "/api/local/embeddings",
                               [](const fakes::RecordedRequest&) { return reply(500, "down"); });
         },
         2},
    };
    for (const Case& c : cases) {
        c.cloud();
        // Both searches' lines, then what they printed.
        const auto both = [&](SharedQueryEmbedding* shared) {
            Lines lines;
            const Lines printed = printed_lines([&] {
                lines =
                    search_vector_memory_for_conversation(" apollo plan ", user_id_, ConversationId{1}, 4, 200, shared);
                // The vector returned by the call lives until the loop ends, so its strings can be
                // moved out instead of copied.
                for (std::string& line : search_vector_memory_snippets(user_id_, " apollo plan ", 4, 500, shared)) {
                    lines.push_back(std::move(line));
                }
            });
            // A separator keeps results and printed lines apart inside one list, so a line that
            // moves from one group to the other shows up as a difference.
            lines.push_back("-- printed:");
            lines.insert(lines.end(), printed.begin(), printed.end());
            return lines;
        };
        // The recorded requests are cleared before each pass, so each count covers exactly one
        // pair of searches.
        cloud_.clear_requests();
        const Lines alone = both(nullptr);
        EXPECT_EQ(request_bodies("/api/local/embeddings").size(), 2u) << c.name;
        cloud_.clear_requests();
        // Created anew for each case, so no vector from an earlier case can answer in place of the
        // cloud.
        SharedQueryEmbedding shared;
        EXPECT_EQ(both(&shared), alone) << c.name;
        EXPECT_EQ(request_bodies("/api/local/embeddings").size(), c.shared_requests) << c.name;
    }
}

}  // namespace
}  // namespace irvo::memory::test
