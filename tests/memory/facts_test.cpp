/*
 * Covers how long-term facts about a user are stored, read back and drawn from a conversation.
 * Direct inserts write to the memory_facts table and throw on failure. Extraction renders the
 * newest messages, sends them in one chat request, turns the reply into facts and stores them,
 * reporting progress and errors as printed [FACTS] lines. The extraction tests therefore build a
 * conversation, script the reply, run extract() and then compare its printed lines and usually the
 * rows.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tarvel/memory/uncalled/uncalled.h"
#include "tests/memory/chat_memory_fixture.h"
#include "tests/support/scoped_env.h"

namespace irvo::memory::test {
namespace {

// Compared word for word with the system text sent, so a change to the prompt has to be made here
// as well.
const std::string kFactsSystem =
    "From the conversation below, extract up to 5 durable long-term facts that would be useful to remember. "
    "Facts should be stable over time (preferences, recurring requirements, system decisions, constraints). "
    "Respond ONLY with a JSON array of strings, no extra text.";

class FactsTest : public ChatMemoryTest {
protected:
    // fact_text, tags and created_at of every stored fact, in insertion order.
    static std::vector<std::string> stored(std::int64_t user_id) {
        // The last part tells whether last_used_at is still null, so a fresh row reads "text | tag
        // | true". Null tags need the COALESCE, because joining a null would turn the whole row
        // into null.
        return column(
            "SELECT fact_text || ' | ' || COALESCE(tags, '<null>') || ' | ' || "
            "(last_used_at IS NULL)::text FROM memory_facts WHERE user_id = $1 ORDER BY id",
            user_id);
    }

    static std::vector<std::string> texts(std::int64_t user_id) {
        return column("SELECT fact_text FROM memory_facts WHERE user_id = $1 ORDER BY id", user_id);
    }

    std::vector<std::string> extract(std::int64_t conversation_id) {
        // Errors during extraction are expected among the printed lines; an exception that escaped
        // would fail the test.
        return printed_lines([&] { maybe_extract_memory_facts(user_id_, ConversationId{conversation_id}); });
    }
};

TEST_F(FactsTest, NothingToStoreOpensNoConnection) {
    irvo::test::ScopedEnv env;
    env.set("IRVO_DB_NAME", "irvo_no_such_database");
    EXPECT_NO_THROW(insert_memory_facts(user_id_, {}));
    EXPECT_NO_THROW(insert_memory_facts(user_id_, {"", "  ", "\n\t\u3000"}, std::string("user_declared")));
    // Shows that the wrong database name really takes effect. Without it, the two calls above
    // could pass while still connecting.
    EXPECT_ANY_THROW(insert_memory_facts(user_id_, {"x"}));
}

TEST_F(FactsTest, InsertTrimsSkipsBlanksAndKeepsRepeats) {
    insert_memory_facts(user_id_, {"  Prefers metric units \n", "", "Prefers metric units"},
                        std::string("user_declared"));
    EXPECT_EQ(stored(user_id_.value()), (std::vector<std::string>{"Prefers metric units | user_declared | true",
                                                                  "Prefers metric units | user_declared | true"}));
    // Only the first insert has run at this point, so a single distinct value means that its rows
    // share one time.
    EXPECT_EQ(column("SELECT count(DISTINCT created_at) FROM memory_facts").at(0), "1");

    insert_memory_facts(UserId{42}, {"Other user's fact", "bad \xff byte"});
    // The byte 0xff is not valid UTF-8 and is stored as the replacement character instead of
    // failing the insert.
    EXPECT_EQ(stored(42),
              (std::vector<std::string>{"Other user's fact | <null> | true", "bad \ufffd byte | <null> | true"}));
}

TEST_F(FactsTest, TagsTooLongOrTextsWithNulStoreNothing) {
    EXPECT_ANY_THROW(insert_memory_facts(user_id_, {"a", "b"}, std::string(256, 't')));
    // The explicit lengths carry the NUL into the strings. The valid "a" ahead of the bad text
    // must not be stored either: an insert is all or nothing.
    EXPECT_THROW(insert_memory_facts(user_id_, {"a", std::string("b\0c", 3)}), std::invalid_argument);
    EXPECT_THROW(insert_memory_facts(user_id_, {"a"}, std::string("tag\0", 4)), std::invalid_argument);
    EXPECT_TRUE(texts(user_id_.value()).empty());
}

TEST_F(FactsTest, LongListsAreStoredWholeAndInOrder) {
    std::vector<std::string> facts;
    for (int i = 0; i < 1203; ++i) {
        facts.push_back("fact " + std::to_string(i) + " \u00e9");
    }
    insert_memory_facts(user_id_, facts);
    EXPECT_EQ(texts(user_id_.value()), facts);
    // However the insert is divided into statements, all 1203 rows must carry the same time and
    // keep their order.
    EXPECT_EQ(column("SELECT count(DISTINCT created_at) FROM memory_facts").at(0), "1");
}

TEST_F(FactsTest, RecentFactsNewestFirstWithinTheLimit) {
    EXPECT_TRUE(get_recent_memory_facts(user_id_, 16).empty());
    insert_memory_facts(UserId{99}, {"not mine"});
    EXPECT_TRUE(get_recent_memory_facts(user_id_, 16).empty());

    for (int i = 1; i <= 20; ++i) {
        // One insert per fact, so that each has its own time and "fact 20" is the newest.
        insert_memory_facts(user_id_, {"fact " + std::to_string(i)});
    }
    std::vector<std::string> newest;
    for (int i = 20; i >= 5; --i) {
        newest.push_back("fact " + std::to_string(i));
    }
    // A limit of 16 out of 20 leaves facts 20 down to 5. Without an argument the limit is 6, which
    // gives 20 down to 15.
    EXPECT_EQ(get_recent_memory_facts(user_id_, 16), newest);
    EXPECT_EQ(get_recent_memory_facts(user_id_),
              (std::vector<std::string>{"fact 20", "fact 19", "fact 18", "fact 17", "fact 16", "fact 15"}));

    // Facts of one insert share their time: the later one comes first.
    insert_memory_facts(user_id_, {"first of two", "second of two"});
    EXPECT_EQ(get_recent_memory_facts(user_id_, 2), (std::vector<std::string>{"second of two", "first of two"}));

    // A blank stored text is left out after the limit, so fewer come back.
    {
        // Written with plain SQL because insert_memory_facts would trim the padded text and skip
        // the blank one.
        storage::DbScope scope = storage::db();
        scope.exec("INSERT INTO memory_facts (user_id, fact_text) VALUES ($1, '  ')", user_id_);
        scope.exec("INSERT INTO memory_facts (user_id, fact_text) VALUES ($1, ' padded ')", user_id_);
        scope.commit();
    }
    // The limit of 3 picks the padded text, the blank one and "second of two". Dropping the blank
    // leaves two, and the padding is trimmed on reading.
    EXPECT_EQ(get_recent_memory_facts(user_id_, 3), (std::vector<std::string>{"padded", "second of two"}));
}

TEST_F(FactsTest, ConversationWithoutMessagesMakesNoRequest) {
    const std::int64_t cid = conversation("New chat");
    EXPECT_EQ(extract(cid), (std::vector<std::string>{"[FACTS] Called for user_id=" + std::to_string(user_id_.value()) +
                                                          ", conversation_id=" + std::to_string(cid),
                                                      "[FACTS] No messages found"}));
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(FactsTest, ArrayReplyIsStoredInOrderWithoutTags) {
    const std::int64_t cid = conversation("New chat");
    add_message(cid, "user", std::string(3990, 'o'));  // renders to 3997: too old to fit
    add_message(cid, "user", "I always use metric units.");
    add_message(cid, "assistant", "Noted.");
    chat_replies({R"(["Uses metric units", "Lives in Lisbon", "Prefers short answers"])"});

    EXPECT_EQ(extract(cid),
              (std::vector<std::string>{
                  "[FACTS] Called for user_id=" + std::to_string(user_id_.value()) +
                      ", conversation_id=" + std::to_string(cid),
                  "[FACTS] Calling cloud for fact extraction...",
                  "[FACTS] Extracted 3 facts: ['Uses metric units', 'Lives in Lisbon', 'Prefers short answers']",
                  "[FACTS] Saved to DB"}));
    ASSERT_EQ(chat_requests().size(), 1u);
    // The newer messages render to 33 and 18 characters, so with the old one the text would reach
    // 4048. The old message is left out whole, not cut, and the others stay in order, oldest
    // first, with their roles in capitals.
    EXPECT_EQ(sent(chat_requests()[0]),
              (SentTexts{kFactsSystem, "USER: I always use metric units.\nASSISTANT: Noted.\n", "fast"}));
    EXPECT_EQ(stored(user_id_.value()),
              (std::vector<std::string>{"Uses metric units | <null> | true", "Lives in Lisbon | <null> | true",
                                        "Prefers short answers | <null> | true"}));
}

TEST_F(FactsTest, ReplyForms) {
    const struct {
        std::string name;
        std::string reply;
        std::vector<std::string> facts;  // stored, in order
        // Only a reply that is not JSON is read line by line; valid JSON other than an array gives
        // no facts. In lines, leading hyphens are stripped and blank or fence lines dropped, but
        // "*" and "1." stay. The five facts asked for in the prompt are not a cap, since eight are
        // stored. Elements that are not strings are stored in Python spelling, such as "None". An
        // array of blanks still ends with "Saved to DB", though no row is added.
        std::string last_line;
    } cases[] = {
        {"fenced JSON", "```json\n[\"a\", \"b\"]\n```", {"a", "b"}, "[FACTS] Saved to DB"},
        {"eight elements",
         R"(["1","2","3","4","5","6","7","8"])",
         {"1", "2", "3", "4", "5", "6", "7", "8"},
         "[FACTS] Saved to DB"},
        {"object", R"({"facts": ["a"]})", {}, "[FACTS] No facts extracted"},
        {"string", R"("just text")", {}, "[FACTS] No facts extracted"},
        {"number", "42", {}, "[FACTS] No facts extracted"},
        {"hyphen lines",
         "- Likes tea\n--- Lives in Lisbon\n* Bullet kept\n1. Number kept\n\n  -  spaced  \n-",
         {"Likes tea", "Lives in Lisbon", "* Bullet kept", "1. Number kept", "spaced"},
         "[FACTS] Saved to DB"},
        {"fenced not JSON", "```\n- one\ntwo\n  ``` \n```", {"one", "two"}, "[FACTS] Saved to DB"},
        {"CR and Unicode line breaks", "a\r\nb\rc\u2028d", {"a", "b", "c", "d"}, "[FACTS] Saved to DB"},
        {"empty strings", R"(["", "  "])", {}, "[FACTS] Saved to DB"},
        {"other kinds",
         R"([1, 2.5, true, null, ["x"], {"k": "v"}, " padded "])",
         {"1", "2.5", "True", "None", "['x']", "{'k': 'v'}", "padded"},
         "[FACTS] Saved to DB"},
        {"empty reply", "", {}, "[FACTS] No facts extracted"},
        {"only a fence", "```json\n```", {}, "[FACTS] No facts extracted"},
    };
    for (const auto& c : cases) {
        const std::int64_t cid = conversation("New chat");
        add_messages(cid, 2);
        chat_replies({c.reply});
        const UserId user = user_id_;
        storage::DbScope scope = storage::db();
        scope.exec("DELETE FROM memory_facts WHERE user_id = $1", user);
        // Facts of the previous case must be gone, and the deletion committed, before the
        // extraction stores its own.
        scope.commit();
        const std::vector<std::string> lines = extract(cid);
        EXPECT_EQ(lines.back(), c.last_line) << c.name;
        EXPECT_EQ(texts(user_id_.value()), c.facts) << c.name;
    }
}

TEST_F(FactsTest, FailuresArePrintedAndStoreNothing) {
    const std::int64_t cid = conversation("New chat");
    add_messages(cid, 2);

    cloud_.on_sequence("POST", "/api/local/chat", {reply(500, R"({"detail": "model down"})")});
    EXPECT_EQ(extract(cid).back(), "[FACTS] Error: std::runtime_error: Cloud LLM error (500): model down");

    cloud_.on_sequence("POST", "/api/local/chat", {reply(200, "not json", "text/plain")});
    // Only the beginning is compared, as the parser's own message follows.
    EXPECT_TRUE(extract(cid).back().starts_with("[FACTS] Error: irvo::JsonParseError: "));

    // A fact the database cannot store (NUL) fails the whole store instead of being cut short.
    cloud_.on_sequence("POST", "/api/local/chat", {reply(200, R"({"reply": "[\"fine\", \"cut \\u0000 here\"]"})")});
    EXPECT_EQ(extract(cid).back(),
              "[FACTS] Error: std::invalid_argument: A string literal cannot contain NUL (0x00) characters.");

    storage::upsert_local_settings(user_id_, std::nullopt);
    EXPECT_TRUE(extract(cid).back().starts_with("[FACTS] Error: std::runtime_error: "));
    EXPECT_TRUE(texts(user_id_.value()).empty());
    // Four extractions but three requests: without a key the last one fails before anything is
    // sent.
    EXPECT_EQ(chat_requests().size(), 3u);
}

TEST_F(FactsTest, TenMegabyteReplyOfLines) {
    const std::int64_t cid = conversation("New chat");
    add_messages(cid, 2);
    std::string big;
    std::vector<std::string> expected;
    // Each line is slightly over 10000 bytes, so this makes a little over a thousand facts. The
    // reply is not JSON and takes the line path, where neither the number nor the length of the
    // facts may be cut.
    for (int i = 0; big.size() < 10 * 1024 * 1024; ++i) {
        const std::string line = "fact " + std::to_string(i) + " " + std::string(10000, 'x');
        big += "- " + line + "\n";
        expected.push_back(line);
    }
    chat_replies({big});
    EXPECT_EQ(extract(cid).back(), "[FACTS] Saved to DB");
    EXPECT_EQ(texts(user_id_.value()), expected);
}

}  // namespace
}  // namespace irvo::memory::test
