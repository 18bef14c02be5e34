/*
 * Runs the storage functions for conversations and messages against a test database and checks
 * both what they return and what the tables hold. The tests built on the fixture start from tables
 * set up by init_db, write through the storage functions, and read back through the listings or
 * through raw SQL with run. Raw UPDATEs put rows into states the inserts shown here do not
 * produce, such as NULL titles or fixed times. The larger tests deal with list_recent_messages:
 * which rows a window selects, how their text is cut and measured, and how many database blocks
 * that costs. The closing test does without the fixture, because it needs a database with no
 * tables.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text/code_points.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/own_connection_reads.h"
#include "tarvel/storage/uncalled/uncalled.h"

namespace irvo::storage {
namespace {

using test::list_recent_messages;
using test::run;
using test::unordered;

// googletest builds a new fixture object for each test, so ids, rows and settings made in one test
// body do not depend on another's order of execution.
class ConversationStoreTest : public ::testing::Test {
protected:
    // Runs after database_ is constructed and before the test body. The bodies rely on init_db for
    // their tables: without it the storage calls end in pqxx::undefined_table, as the last test
    // shows.
    void SetUp() override {
        test::use_pack("general");
        test::printed_lines(init_db);
    }

    // Keeps the order of the items, so comparing the result with a vector checks selection and
    // sorting at once. An item without an id makes at() throw, which fails the test instead of
    // passing over the item; an empty array gives an empty vector.
    static std::vector<std::int64_t> ids_of(const Json& items) {
        std::vector<std::int64_t> ids;
        for (const Json& item : items) {
            ids.push_back(item.at("id").get<std::int64_t>());
        }
        return ids;
    }

    // As a member it outlives the test body and is constructed before SetUp, which needs it.
    test::TestDatabase database_;
};

// Just two inputs get the default title, an absent one and an empty one. Three blanks count as a
// title and are stored untrimmed.
TEST_F(ConversationStoreTest, TitleIsStoredAsGivenUnlessAbsentOrEmpty) {
    const struct {
        std::optional<std::string> given;
        std::string stored;
    } cases[] = {
        {std::nullopt, "New conversation"},
        {std::string(""), "New conversation"},
        {std::string("   "), "   "},
        {std::string(" Trip plan "), " Trip plan "},
        {std::string("Ünïcödé ☃"), "Ünïcödé ☃"},
    };
    // The default value must compare below the first real id, or the first pass of the loop fails.
    ConversationId previous;
    for (const auto& c : cases) {
        const ConversationId id = create_conversation(UserId{1}, c.given);
        // Ids have to grow strictly with creation, since the listings are expected in an order
        // that follows them.
        EXPECT_GT(id, previous);
        previous = id;
        const pqxx::row row = run("SELECT title, user_id, project_id FROM conversations WHERE id = $1", id)[0];
        EXPECT_EQ(row["title"].as<std::string>(), c.stored) << c.stored;
        EXPECT_EQ(row["user_id"].as<std::int64_t>(), 1);
        // A conversation created without a project holds NULL, not 0, which keeps it apart from
        // one created in project 0.
        EXPECT_TRUE(row["project_id"].is_null());
    }
}

TEST_F(ConversationStoreTest, ListingSelectsByUserAndProjectNewestFirst) {
    const ConversationId plain_a = create_conversation(UserId{1}, std::string("a"));
    const ConversationId project_7 = create_conversation(UserId{1}, std::string("b"), ProjectId{7});
    const ConversationId project_0 = create_conversation(UserId{1}, std::string("c"), ProjectId{0});
    const ConversationId plain_d = create_conversation(UserId{1}, std::string("d"));
    const ConversationId other_user = create_conversation(UserId{2}, std::string("e"));
    const ConversationId other_user_7 = create_conversation(UserId{2}, std::string("f"), ProjectId{7});

    // Leaving out the project selects the conversations that have none, not all of the user's: b
    // and c are missing here, and d comes before a because it is newer.
    EXPECT_EQ(ids_of(list_conversations(UserId{1})), (std::vector<std::int64_t>{plain_d.value(), plain_a.value()}));
    EXPECT_EQ(ids_of(list_conversations(UserId{1}, ProjectId{7})), (std::vector<std::int64_t>{project_7.value()}));
    // 0 is a project id like any other, not "no project".
    EXPECT_EQ(ids_of(list_conversations(UserId{1}, ProjectId{0})), (std::vector<std::int64_t>{project_0.value()}));
    EXPECT_EQ(ids_of(list_conversations(UserId{2})), (std::vector<std::int64_t>{other_user.value()}));
    // Project 7 holds conversations of both users, so the listing has to filter by user and
    // project together.
    EXPECT_EQ(ids_of(list_conversations(UserId{2}, ProjectId{7})), (std::vector<std::int64_t>{other_user_7.value()}));
    // No match gives an empty array; a JSON null would not compare equal to it.
    EXPECT_EQ(list_conversations(UserId{3}), Json::array());
    EXPECT_EQ(list_conversations(UserId{1}, ProjectId{8}), Json::array());
}

// The fallback title is built from the id, for an empty title as well as for NULL. Both states are
// set by SQL, because create_conversation would replace an empty title with its own default.
TEST_F(ConversationStoreTest, ConversationItemsShowAFallbackTitleAndISOTimes) {
    const ConversationId titled = create_conversation(UserId{1}, std::string("Plan"));
    const ConversationId empty = create_conversation(UserId{1}, std::string("x"));
    const ConversationId null_title = create_conversation(UserId{1}, std::string("y"));
    // The fraction .12 is expected back padded to six digits, as .120000, while a time on the full
    // second shows no fraction at all.
    run("UPDATE conversations SET created_at = '2025-03-05 10:00:00.12' WHERE id = $1", titled);
    run("UPDATE conversations SET title = '', created_at = '2025-03-05 10:00:00' WHERE id = $1", empty);
    run("UPDATE conversations SET title = NULL, created_at = NULL WHERE id = $1", null_title);
    // A database set to another date style still reads its times in ISO form.
    run("DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET DateStyle = ''SQL, DMY''', current_database()); END $$");

    // Sorted by id, highest first, and not by time: the titled conversation has a later created_at
    // than the empty one (10:00:00.12 against 10:00:00) and still comes last.
    const Json expected = Json::array({
        Json{{"id", null_title},
             {"title", "Conversation " + std::to_string(null_title.value())},
             {"created_at", nullptr}},
        Json{{"id", empty},
             {"title", "Conversation " + std::to_string(empty.value())},
             {"created_at", "2025-03-05T10:00:00"}},
        Json{{"id", titled}, {"title", "Plan"}, {"created_at", "2025-03-05T10:00:00.120000"}},
    });
    // Comparing the serialized text makes the order of the keys part of the check, not just their
    // values.
    EXPECT_EQ(dumps_compact(list_conversations(UserId{1})), dumps_compact(expected));
    // The fallback is only shown: the stored titles stay as they were.
    EXPECT_EQ(run("SELECT title FROM conversations WHERE id = $1", empty)[0][0].as<std::string>(), "");
    EXPECT_TRUE(run("SELECT title FROM conversations WHERE id = $1", null_title)[0][0].is_null());
}

TEST_F(ConversationStoreTest, MessagesComeBackOldestFirstWithTheirShapes) {
    const ConversationId conversation = create_conversation(UserId{1}, std::string("chat"));
    const Json attachment = Json::array(
        {Json{{"name", "résumé ☃.pdf"}, {"mime", "application/pdf"}, {"url", "/uploads/x.pdf"}, {"size_bytes", 12}}});
    const MessageId first = insert_message(UserId{1}, conversation, "user", "hello");
    const MessageId second = insert_message(UserId{1}, conversation, "assistant", "hi ☃", attachment);
    const MessageId third = insert_message(UserId{1}, conversation, "user", "again", Json::array());
    // Stored order wins over the time stamps.
    run("UPDATE messages SET created_at = '2030-01-01 00:00:00' WHERE id = $1", first);
    // Sets both JSON columns to NULL, so that the listing has to turn NULL into an empty array for
    // this row.
    run("UPDATE messages SET created_at = '2020-01-01 00:00:00.5', citations = NULL, attachments = NULL "
        "WHERE id = $1",
        third);
    run("UPDATE messages SET citations = '[{\"url\": \"https://example.com\"}]' WHERE id = $1", second);

    const Json messages = list_messages(conversation.value());
    // An ASSERT, because the checks below index into messages, and indexing a const array past its
    // end is undefined.
    ASSERT_EQ(ids_of(messages), (std::vector<std::int64_t>{first.value(), second.value(), third.value()}));
    EXPECT_EQ(dumps_compact(messages[0]), dumps_compact(Json{{"id", first},
                                                             {"role", "user"},
                                                             {"content", "hello"},
                                                             {"created_at", "2030-01-01T00:00:00"},
                                                             {"attachments", Json::array()},
                                                             {"citations", Json::array()}}));
    EXPECT_EQ(unordered(messages[1]["attachments"]), unordered(attachment));
    EXPECT_EQ(messages[1]["citations"], Json::array({Json{{"url", "https://example.com"}}}));
    EXPECT_EQ(messages[1]["content"], "hi ☃");
    EXPECT_EQ(messages[2]["created_at"], "2020-01-01T00:00:00.500000");
    EXPECT_EQ(messages[2]["attachments"], Json::array());
    EXPECT_EQ(messages[2]["citations"], Json::array());

    std::vector<std::string> keys;
    for (auto it = messages[2].begin(); it != messages[2].end(); ++it) {
        keys.push_back(it.key());
    }
    // Iteration follows the order in which the keys were added, so this pins that order. The row
    // has NULL in two columns and must still show all six keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "role", "content", "created_at", "attachments", "citations"}));

    // The attachments column holds a JSON array in every case; a new row's citations are [].
    EXPECT_EQ(run("SELECT attachments::text FROM messages WHERE id = $1", third)[0][0].is_null(), true);
    // In SQL, NULL joined to a text gives NULL, and as<std::string>() throws on that. One
    // comparison therefore shows that both columns are set and that both hold an empty array.
    EXPECT_EQ(
        run("SELECT attachments::text || citations::text FROM messages WHERE id = $1", first)[0][0].as<std::string>(),
        "[][]");
}

// A message belongs to the listing by its conversation alone: user 2's message in user 1's
// conversation is listed. An unknown conversation id gives the same empty array as a conversation
// without messages.
TEST_F(ConversationStoreTest, MessageListingIgnoresTheUserAndOtherConversations) {
    const ConversationId mine = create_conversation(UserId{1}, std::string("mine"));
    const ConversationId other = create_conversation(UserId{1}, std::string("other"));
    insert_message(UserId{1}, mine, "user", "one");
    insert_message(UserId{1}, other, "user", "elsewhere");
    insert_message(UserId{2}, mine, "assistant", "two");

    EXPECT_EQ(list_messages(mine.value()).size(), 2u);
    EXPECT_EQ(list_messages(mine.value())[1]["content"], "two");
    EXPECT_EQ(list_messages(create_conversation(UserId{1}, std::string("empty")).value()), Json::array());
    EXPECT_EQ(list_messages(12345), Json::array());
}

// The walk goes from the newest message back and takes a row while the newer rows taken add up to
// no more than the budget; the result is then given oldest first. With a budget of 10, trimmed:
// "newest" makes 6, the next 9, so the 50 characters are still taken, and at 59 the walk ends
// before "oldest". The content is cut to the whole budget, not to the 1 character left, and
// content_chars keeps the full 50.
TEST_F(ConversationStoreTest, RecentMessagesAreCutInTheDatabaseToWhatTheWalkCanReach) {
    const ConversationId cid = create_conversation(UserId{1}, std::string("c"));
    const std::vector<std::string> contents = {"oldest", std::string(50, 'x'), " \u3000\n ", "  \u00e9t\u00e9 \t",
                                               "newest"};
    std::vector<std::int64_t> ids;
    // Inserted oldest first, so ids[n] belongs to contents[n] and ids[4] is the newest message.
    for (const std::string& content : contents) ids.push_back(insert_message(UserId{1}, cid, "user", content).value());
    const auto rows = [&](const RecentMessagesWindow& window) {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const Json& row : list_recent_messages(cid, window).rows) {
            out.emplace_back(row.at("content").get<std::string>(), row.at("content_chars").get<std::int64_t>());
        }
        return out;
    };
    using Rows = std::vector<std::pair<std::string, std::int64_t>>;

    // Trimmed: blank rows are skipped; the walk reaches the 50 characters and no further, cut to 10.
    EXPECT_EQ(rows({.budget = 10, .max_rows = 16, .trimmed = true}),
              (Rows{{std::string(10, 'x'), 50}, {"\u00e9t\u00e9", 3}, {"newest", 6}}));
    // 6 + 3 + 50 = 59 stays within 100, so "oldest" is reached as well and nothing is cut.
    EXPECT_EQ(rows({.budget = 100, .max_rows = 16, .trimmed = true}),
              (Rows{{"oldest", 6}, {std::string(50, 'x'), 50}, {"\u00e9t\u00e9", 3}, {"newest", 6}}));
    // The excluded message and the blank one use up none of max_rows: two rows still come back,
    // both older than "newest".
    EXPECT_EQ(rows({.budget = 100, .max_rows = 2, .trimmed = true, .except_id = MessageId{ids[4]}}),
              (Rows{{std::string(50, 'x'), 50}, {"\u00e9t\u00e9", 3}}));
    // As stored: white space counts and stays.
    EXPECT_EQ(rows({.budget = 13, .max_rows = 16}),
              (Rows{{" \u3000\n ", 4}, {"  \u00e9t\u00e9 \t", 7}, {"newest", 6}}));
    // Even a budget of 0 returns the newest message, since nothing has been counted before it.
    // total_rows gives the 5 messages of the conversation, not the 1 row returned.
    const RecentMessages all = list_recent_messages(cid, {.budget = 0, .max_rows = 1});
    EXPECT_EQ(all.total_rows, 5);
    EXPECT_EQ(all.rows.size(), 1u);
    EXPECT_EQ(list_recent_messages(create_conversation(UserId{1}, std::string("empty")), {.budget = 9, .max_rows = 9})
                  .total_rows,
              0);
}

TEST_F(ConversationStoreTest, BlankEdgesReadAsInTheWholeContent) {
    // With a budget of 10 a content is measured up to 10 + 4096 characters of its text: a longer
    // one counts as 4107 characters. Trimmed, white space before and after the text is neither
    // counted nor returned, however long, and a content is blank only when all of it is white
    // space. Without a budget contents are read whole.
    const auto spaces = [](std::size_t n) { return std::string(n, ' '); };
    // One conversation and the window to read it with. The expected rows pair the returned content
    // with its content_chars, oldest first like the contents.
    struct Case {
        std::vector<std::string> contents;  // oldest first
        RecentMessagesWindow window;
        std::vector<std::pair<std::string, std::int64_t>> rows;
    };
    const RecentMessagesWindow trimmed{.budget = 10, .max_rows = 16, .trimmed = true};
    const RecentMessagesWindow as_stored{.budget = 10, .max_rows = 16};
    // SIZE_MAX stands for having no budget, so the 4107 limit on measuring does not apply.
    const RecentMessagesWindow whole{.budget = SIZE_MAX, .max_rows = 16, .trimmed = true};
    std::string ideographic_spaces;
    // This blank takes three bytes in UTF-8, so the run is 15,000 bytes but 5000 characters, and
    // it must be trimmed like plain spaces.
    for (int i = 0; i < 5000; ++i) ideographic_spaces += "\u3000";
    // The same content can measure differently by window. "ab" with 4000 blanks is 2 characters
    // trimmed and 4002 as stored, still within 4106 and so exact; "cd" with 4200 blanks would be
    // 4202 as stored and is reported as 4107. In the "first" cases, "cd" uses 2 of the 10; with
    // its blanks counted it would end the walk before "first".
    const std::vector<Case> cases = {
        {{"ab" + spaces(4000)}, trimmed, {{"ab", 2}}},
        {{"cd" + spaces(4200)}, trimmed, {{"cd", 2}}},
        {{"cd" + spaces(100000)}, trimmed, {{"cd", 2}}},
        {{spaces(5000) + "late"}, trimmed, {{"late", 4}}},
        {{spaces(100000) + "late" + spaces(100000)}, trimmed, {{"late", 4}}},
        {{ideographic_spaces + "\u00e9\n"}, trimmed, {{"\u00e9", 1}}},
        {{spaces(5000) + std::string(4200, 'x')}, trimmed, {{std::string(10, 'x'), 4107}}},
        // Text of 4106 characters is measured exactly; of 4107, it counts as longer.
        {{spaces(5000) + "x" + spaces(4104) + "y" + spaces(9000)}, trimmed, {{"x" + spaces(9), 4106}}},
        {{spaces(5000) + "x" + spaces(4105) + "y" + spaces(9000)}, trimmed, {{"x" + spaces(9), 4107}}},
        {{spaces(200000), "\t\n"}, trimmed, {}},
        // A short message followed by blanks leaves the walk room for the older ones.
        {{"first", "cd" + spaces(30000)}, trimmed, {{"first", 5}, {"cd", 2}}},
        {{"first", spaces(30000) + "later"}, trimmed, {{"first", 5}, {"later", 5}}},
        {{"ab" + spaces(4000)}, as_stored, {{"ab" + spaces(8), 4002}}},
        {{"cd" + spaces(4200)}, as_stored, {{"cd" + spaces(8), 4107}}},
        {{spaces(5000) + "late"}, as_stored, {{spaces(10), 4107}}},
        {{"ab" + spaces(4000)}, whole, {{"ab", 2}}},
        {{spaces(70000) + "late" + spaces(70000)}, whole, {{"late", 4}}},
        {{spaces(200000), "kept"}, whole, {{"kept", 4}}},
    };
    for (const Case& c : cases) {
        // A new conversation for each case keeps the rows of earlier cases out of the window.
        const ConversationId cid = create_conversation(UserId{1}, std::string("c"));
        for (const std::string& content : c.contents) insert_message(UserId{1}, cid, "user", content);
        std::vector<std::pair<std::string, std::int64_t>> rows;
        for (const Json& row : list_recent_messages(cid, c.window).rows) {
            rows.emplace_back(row.at("content").get<std::string>(), row.at("content_chars").get<std::int64_t>());
        }
        // Contents run to 200,000 characters and more, so a failure prints the first 8 characters
        // of the newest one and its size instead of the whole text.
        EXPECT_EQ(rows, c.rows) << py_repr(cp_prefix(c.contents.back(), 8)) << " of " << c.contents.back().size()
                                << " bytes, budget " << c.window.budget << (c.window.trimmed ? " trimmed" : "");
    }
}

// Text of about `bytes` bytes of words of random letters, which the database stores as it is.
std::string random_words(std::size_t bytes, std::uint32_t seed) {
    std::string text;
    text.reserve(bytes + 16);
    while (text.size() < bytes) {
        // Unsigned arithmetic wraps, so the sequence is well defined and the same seed gives the
        // same text on every run.
        seed = seed * 1103515245u + 12345u;
        // Takes the upper bits, because the low bits of such a generator repeat after short
        // cycles. Draws 26 to 31 become spaces, 6 in 32, which gives short words.
        const std::uint32_t draw = (seed >> 16) % 32;
        // One ASCII byte per pass, so the text has exactly the requested number of bytes and as
        // many characters. It may begin or end with a space.
        text += draw < 26 ? static_cast<char>('a' + draw) : ' ';
    }
    return text;
}

// Blocks of the messages table, of its TOAST table and of that table's index read so far in the
// scope's transaction: what reading stored contents costs the database.
std::int64_t message_blocks_read(DbScope& scope) {
    // The counters add up over the transaction, so a caller takes the difference of two readings
    // made in the same scope. They count blocks found in the cache too, so a warm cache does not
    // lower the figure. COALESCE is needed because a sum over no indexes is NULL and would turn
    // the whole result into NULL.
    return scope
        .exec(
            "SELECT pg_stat_get_xact_blocks_fetched(c.oid) + pg_stat_get_xact_blocks_fetched(c.reltoastrelid) + "
            "       COALESCE((SELECT sum(pg_stat_get_xact_blocks_fetched(i.indexrelid)) FROM pg_index i "
            "                 WHERE i.indrelid = c.reltoastrelid), 0) "
            "FROM pg_class c WHERE c.oid = 'messages'::regclass")[0][0]
        .as<std::int64_t>();
}

TEST_F(ConversationStoreTest, AHugeMessageCostsTheRecentMessagesNoMoreThanAnOrdinaryOne) {
    // Conversations alike but for a 4 MiB message, second newest: of words, and of words between
    // 30,000 blanks on either side.
    const ConversationId ordinary = create_conversation(UserId{1}, std::string("ordinary"));
    const ConversationId with_huge = create_conversation(UserId{1}, std::string("huge"));
    const ConversationId with_blank_edged = create_conversation(UserId{1}, std::string("blank-edged"));
    // Five messages of 18,000 characters come first. In the last pass the huge message goes in
    // just before the final one of 1000, which makes it second newest and gives its conversation
    // seven messages against six in the ordinary one.
    for (std::uint32_t i = 0; i < 6; ++i) {
        if (i == 5) {
            insert_message(UserId{1}, with_huge, "user", random_words(4u << 20, 99));
            const std::string blanks(30000, ' ');
            // The x marks where the text starts after the blanks, so that trimming can be
            // recognised by the first character below.
            insert_message(UserId{1}, with_blank_edged, "user", blanks + "x" + random_words(4u << 20, 99) + blanks);
        }
        for (const ConversationId cid : {ordinary, with_huge, with_blank_edged}) {
            // The seed depends on i alone, so the three conversations share identical ordinary
            // messages and differ in cost through the huge one.
            insert_message(UserId{1}, cid, i % 2 == 0 ? "user" : "assistant", random_words(i == 5 ? 1000 : 18000, i));
        }
    }
    // The turn's history, and the transcripts of the summary and the facts.
    const std::vector<RecentMessagesWindow> windows = {
        {.budget = 18000, .max_rows = 16, .trimmed = true},
        {.budget = 6000, .max_rows = 2001},
        {.budget = 4000, .max_rows = 1334},
    };
    for (const RecentMessagesWindow& window : windows) {
        // Opens one scope for the read and both counter readings, since the counters belong to its
        // transaction. The rows go out through the reference, the blocks through the return value.
        const auto cost = [&](ConversationId cid, RecentMessages& read) {
            DbScope scope = db();
            const std::int64_t before = message_blocks_read(scope);
            read = list_recent_messages(scope, cid, window);
            return message_blocks_read(scope) - before;
        };
        RecentMessages ordinary_rows;
        const std::int64_t ordinary_cost = cost(ordinary, ordinary_rows);
        // If the counters stayed at zero, the comparison below would hold for 0 against 0 and
        // prove nothing.
        EXPECT_GT(ordinary_cost, 0);
        for (const ConversationId huge_cid : {with_huge, with_blank_edged}) {
            RecentMessages huge_rows;
            const std::int64_t huge_cost = cost(huge_cid, huge_rows);
            // Text of 4 MiB fills more than 500 blocks of 8 KiB, PostgreSQL's default size, so
            // fetching all of it would stand out against the ordinary cost. The factor of ten
            // leaves room for reading ahead and for passing over the blanks.
            EXPECT_LE(huge_cost, 10 * ordinary_cost) << "budget " << window.budget << ", conversation " << huge_cid;

            // The walk reaches the huge message, cut to the budget, and goes no further.
            ASSERT_EQ(huge_rows.rows.size(), 2u) << "budget " << window.budget;
            // Rows are oldest first, so index 0 is the huge message and index 1 the newest one of
            // about 1000 characters, which fits within each of the budgets.
            const std::string content = huge_rows.rows[0].at("content").get<std::string>();
            EXPECT_EQ(content.size(), window.budget);
            // As stored, the cut falls inside the 30,000 leading blanks, so the x can be expected
            // just for the trimmed window.
            if (window.trimmed && huge_cid == with_blank_edged) {
                EXPECT_EQ(content[0], 'x');
            }
            // The value for "longer than measured", not the true length. With a budget of 18000
            // and the 4096 characters read ahead it is 22097.
            EXPECT_EQ(huge_rows.rows[0].at("content_chars"), window.budget + kRecentMessagesReadAhead + 1);
            // Counts the six common messages and the huge one, although the walk returned two.
            EXPECT_EQ(huge_rows.total_rows, 7);
        }
    }
}

// No conversation exists in this test, yet the insert succeeds, so a caller that needs the
// conversation to exist has to check that itself. Blanks around the content are stored too.
TEST_F(ConversationStoreTest, InsertChecksNeitherConversationNorRole) {
    const MessageId id = insert_message(UserId{7}, ConversationId{424242}, "system", "  kept as given  ");
    const pqxx::row row = run("SELECT conversation_id, user_id, role, content FROM messages WHERE id = $1", id)[0];
    EXPECT_EQ(row["conversation_id"].as<std::int64_t>(), 424242);
    EXPECT_EQ(row["user_id"].as<std::int64_t>(), 7);
    EXPECT_EQ(row["role"].as<std::string>(), "system");
    EXPECT_EQ(row["content"].as<std::string>(), "  kept as given  ");
}

TEST_F(ConversationStoreTest, FailedInsertsStoreNothing) {
    // An overlong role is refused by the database with an error instead of being shortened, and so
    // is an overlong title below.
    EXPECT_THROW(insert_message(UserId{1}, ConversationId{1}, std::string(33, 'r'), "too long a role"),
                 pqxx::data_exception);
    // A single attachment is not wrapped into a list: an object or a string in place of the array
    // is rejected with std::invalid_argument, which is not one of the SQL error types.
    EXPECT_THROW(insert_message(UserId{1}, ConversationId{1}, "user", "not a list", Json{{"name", "a"}}),
                 std::invalid_argument);
    EXPECT_THROW(insert_message(UserId{1}, ConversationId{1}, "user", "text", Json("a.pdf")), std::invalid_argument);
    EXPECT_THROW(create_conversation(UserId{1}, std::string(256, 't')), pqxx::data_exception);
    // Counted before the valid insert at the end of the test, so any row here would come from one
    // of the failed calls.
    EXPECT_EQ(run("SELECT count(*) FROM messages")[0][0].as<long>(), 0);
    EXPECT_EQ(run("SELECT count(*) FROM conversations")[0][0].as<long>(), 0);
    // A null given as the attachment list counts as no attachments.
    EXPECT_EQ(list_messages(1), Json::array());
    // The default Json is null and is accepted, unlike the object and the string above; it reads
    // back as an empty array.
    insert_message(UserId{1}, ConversationId{1}, "user", "fine", Json());
    EXPECT_EQ(list_messages(1)[0]["attachments"], Json::array());
}

// Uses TEST and a local database because the fixture's SetUp would create the tables. The pqxx
// exception has to arrive with its own type, and a missing table must not look like an empty
// listing, which is what an unknown conversation id gives.
TEST(ConversationStoreFailures, DatabaseFailuresReachTheCaller) {
    test::use_pack("general");
    test::TestDatabase empty;  // no tables
    EXPECT_THROW(create_conversation(UserId{1}, std::string("t")), pqxx::undefined_table);
    EXPECT_THROW(list_conversations(UserId{1}), pqxx::undefined_table);
    EXPECT_THROW(list_messages(1), pqxx::undefined_table);
    EXPECT_THROW(insert_message(UserId{1}, ConversationId{1}, "user", "x"), pqxx::undefined_table);
}

}  // namespace
}  // namespace irvo::storage
