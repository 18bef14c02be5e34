#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/storage/storage_test_helpers.h"

namespace irvo::storage {
namespace {

using test::run;

class BridgeConversationTest : public ::testing::Test {
protected:
    test::TestDatabase database_;
};

TEST_F(BridgeConversationTest, FoundByOriginAndKeyOnly) {
    test::use_pack("general");
    test::printed_lines(init_db);
    const UserId user = ensure_local_user_id();
    const BridgeConversation made = find_or_create_bridge_conversation(user, "slack", "C1", "Slack C1");
    EXPECT_TRUE(made.created);
    run("UPDATE conversations SET title = 'Anything' WHERE id = $1", made.id);
    const BridgeConversation again = find_or_create_bridge_conversation(user, "slack", "C1", "Slack C1");
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.id, made.id);
    EXPECT_NE(find_or_create_bridge_conversation(user, "slack", "C2", "Slack C1").id, made.id);
    EXPECT_NE(find_or_create_bridge_conversation(user, "telegram", "C1", "Slack C1").id, made.id);
    EXPECT_THROW(find_or_create_bridge_conversation(user, "slack", "", "Slack"), std::invalid_argument);

    // Handlers asking at once for one key get one conversation.
    std::vector<ConversationId> ids(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        threads.emplace_back(
            [&, i] { ids[i] = find_or_create_bridge_conversation(user, "email", "a@b.example", "x").id; });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::set<ConversationId>(ids.begin(), ids.end()).size(), 1u);

    // Outsiders' text: every bridge but the user's own Telegram chat.
    EXPECT_TRUE(holds_outsider_text(made.id));
    EXPECT_TRUE(holds_outsider_text(ids[0]));
    EXPECT_FALSE(holds_outsider_text(find_or_create_bridge_conversation(user, "telegram_owner", "42", "Telegram").id));
    EXPECT_FALSE(holds_outsider_text(create_conversation(user, "Slack C1")));
    EXPECT_FALSE(holds_outsider_text(ConversationId{999999}));
}

// Conversations the bridges made by title before they kept keys are never taken as the user's:
// they are marked as holding outsiders' text once, when the keys are added.
TEST_F(BridgeConversationTest, TitledBridgeConversationsOfOlderDatabasesStayOutsiders) {
    run(R"(CREATE TABLE conversations (id SERIAL PRIMARY KEY, user_id BIGINT NOT NULL, title VARCHAR(255),
                                       created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, project_id BIGINT))");
    const std::vector<std::pair<std::string, bool>> rows = {
        {"Telegram", true},
        {"Telegram Chat 43", true},
        {"Telegram Group -100", true},
        {"Family (Telegram -100)", true},
        {"Slack", true},
        {"Slack C0123ABC", true},
        {"E-mail drafts", true},
        {"Telegram notes", false},
        {"My Slack ideas", false},
        {"Tides", false},
    };
    for (const auto& [title, outsider] : rows) run("INSERT INTO conversations (user_id, title) VALUES (1, $1)", title);
    test::use_pack("general");
    const std::vector<std::string> lines = test::printed_lines(init_db);
    EXPECT_NE(std::find(lines.begin(), lines.end(), ">> Ensured: conversations.bridge_origin"), lines.end());
    for (const auto& [title, outsider] : rows) {
        const ConversationId id =
            run("SELECT id FROM conversations WHERE title = $1", title)[0][0].as<ConversationId>();
        EXPECT_EQ(holds_outsider_text(id), outsider) << title;
    }
    // The bridge makes a fresh conversation for the user's chat, and a second start marks nothing.
    const ConversationId legacy =
        run("SELECT id FROM conversations WHERE title = 'Telegram'")[0][0].as<ConversationId>();
    EXPECT_NE(find_or_create_bridge_conversation(UserId{1}, "telegram_owner", "42", "Telegram").id, legacy);
    const ConversationId later = create_conversation(UserId{1}, "Telegram");
    test::printed_lines(init_db);
    EXPECT_FALSE(holds_outsider_text(later));
}

// The auto-title step renamed many a bridge's conversation before the keys came (any title over
// 37 characters): what the rows hold marks them, not the title. Outsiders' turns left nothing in
// the vector memory, the user's own turns leave every message of 100 characters or more; a mail's
// draft is known by its prompt.
TEST_F(BridgeConversationTest, RenamedOutsidersConversationsOfOlderDatabasesAreKnownByWhatTheyHold) {
    run(R"(CREATE TABLE conversations (id SERIAL PRIMARY KEY, user_id BIGINT NOT NULL, title VARCHAR(255),
                                       created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, project_id BIGINT))");
    run(R"(CREATE TABLE messages (id SERIAL PRIMARY KEY, conversation_id BIGINT NOT NULL, user_id BIGINT,
                                  role VARCHAR(32) NOT NULL, content TEXT NOT NULL,
                                  attachments JSONB DEFAULT '[]'::jsonb, citations JSONB DEFAULT '[]'::jsonb,
                                  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP))");
    run(R"(CREATE TABLE vector_memory (id SERIAL PRIMARY KEY, user_id BIGINT NOT NULL, conversation_id BIGINT,
                                       message_id BIGINT, chunk_index INT DEFAULT 0, chunk_text TEXT NOT NULL))");
    const std::string long_question(150, 'q');
    const std::string long_answer(400, 'a');
    struct Message {
        std::string role;
        std::string content;
        bool remembered;
    };
    struct Row {
        std::string title;
        bool in_project;
        std::vector<Message> messages;
        bool outsider;
    };
    const std::vector<Row> rows = {
        // A stranger group's chat: short questions, answers kept from the memory.
        {"Weekend Hiking Plans and Weather",
         false,
         {{"user", "hey bot, rain tomorrow?", false}, {"assistant", long_answer, false}},
         true},
        // A stranger's long message, then the user went on in the app.
        {"Invoice Question From Supplier",
         false,
         {{"user", long_question, false}, {"assistant", long_answer, false}, {"user", long_question + "?", true}},
         true},
        // E-mail drafts, renamed by hand; its turns ran before outsiders were kept from the memory.
        {"Mail",
         false,
         {{"user",
           "You received this email:\nFrom: x@example.com\nSubject: Hi\nBody: Hello\n\nDraft a short, natural "
           "reply.",
           true},
          {"assistant", long_answer, true}},
         true},
        // The user's own chats: every message long enough was remembered.
        {"Trip to Lisbon",
         false,
         {{"user", "hi", false},
          {"assistant", long_answer, true},
          {"user", long_question, true},
          {"user", "ok", false}},
         false},
        {"New chat", false, {}, false},
        {"Notes for the project", true, {{"user", long_question, false}}, false},
        {"Family (Telegram -100)", false, {{"user", long_question, true}}, true},
    };
    std::vector<ConversationId> ids;
    for (const Row& row : rows) {
        const ConversationId id =
            run("INSERT INTO conversations (user_id, title, project_id) VALUES (1, $1, CASE WHEN $2 THEN 7 END) "
                "RETURNING id",
                row.title, row.in_project)[0][0]
                .as<ConversationId>();
        ids.push_back(id);
        for (const Message& message : row.messages) {
            const std::int64_t message_id =
                run("INSERT INTO messages (conversation_id, user_id, role, content) VALUES ($1, 1, $2, $3) RETURNING id",
                    id, message.role, message.content)[0][0]
                    .as<std::int64_t>();
            if (message.remembered) {
                run("INSERT INTO vector_memory (user_id, conversation_id, message_id, chunk_text) VALUES (1, $1, $2, $3)",
                    id, message_id, message.content);
            }
        }
    }
    test::use_pack("general");
    test::printed_lines(init_db);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(holds_outsider_text(ids[i]), rows[i].outsider) << rows[i].title;
    }
    // Marked once, when the keys are added: the user's conversations of later days stay theirs.
    const ConversationId later = create_conversation(UserId{1}, "Later");
    insert_message(UserId{1}, later, "user", long_question);
    test::printed_lines(init_db);
    EXPECT_FALSE(holds_outsider_text(later));
}

}  // namespace
}  // namespace irvo::storage
