#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/storage/uncalled/uncalled.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/own_connection_reads.h"

namespace irvo::storage {
namespace {

using test::holds_outsider_text;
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
        // The bridges' own titles, with chat and channel ids of the shapes real ones have.
        {"Telegram", true},
        {"Telegram Chat 43218765", true},
        {"Telegram Chat 12345", true},
        {"Telegram Group -1001234567890", true},
        {"Telegram Group -98765", true},
        {"Telegram Group default", true},
        {"Family (Telegram -1001234567890)", true},
        {"Slack", true},
        {"Slack C0123ABCD", true},
        {"Slack G01ABCDEFGH", true},
        {"Slack D024BE91L", true},
        {"E-mail drafts", true},
        // The user's own titles, some of them a bridge's title with a word or number after it.
        {"Telegram notes", false},
        {"My Slack ideas", false},
        {"Slack integration", false},
        {"Telegram Group chat ideas", false},
        {"Tides", false},
        {"Slack API", false},
        {"Slack HR", false},
        {"Slack 2024", false},
        {"Slack C0123ABC", false},
        {"Slack X0123ABCD", false},
        {"Slack c0123abcd", false},
        {"Telegram Group 2", false},
        {"Telegram Chat 1", false},
        {"Telegram Chat 1234", false},
        {"Telegram Chat -1234", false},
        {"Holiday photos (Telegram 2023)", false},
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

// Upgrading takes no conversation from the user on what its rows lack: the user's own messages
// often have no vector memory (short ones, the code pack's, those added through the message route,
// those whose embedding failed), and the bridges' turns wrote it like any turn. Only what a bridge
// alone wrote marks a conversation: its titles and a mail draft's prompt. A group's chat titled
// with the group's own name is not told apart from the user's and stays as it is.
TEST_F(BridgeConversationTest, UpgradeMarksOnlyWhatABridgeAloneWrote) {
    run(R"(CREATE TABLE conversations (id SERIAL PRIMARY KEY, user_id BIGINT NOT NULL, title VARCHAR(255),
                                       created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, project_id BIGINT))");
    run(R"(CREATE TABLE messages (id SERIAL PRIMARY KEY, conversation_id BIGINT NOT NULL, user_id BIGINT,
                                  role VARCHAR(32) NOT NULL, content TEXT NOT NULL,
                                  attachments JSONB DEFAULT '[]'::jsonb, citations JSONB DEFAULT '[]'::jsonb,
                                  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP))");
    run(R"(CREATE TABLE vector_memory (id SERIAL PRIMARY KEY, user_id BIGINT NOT NULL, conversation_id BIGINT,
                                       message_id BIGINT, chunk_index INT DEFAULT 0, chunk_text TEXT NOT NULL,
                                       visibility TEXT DEFAULT 'private', firm_id BIGINT,
                                       created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP))");
    const std::string long_question(150, 'q');
    const std::string long_answer(400, 'a');
    const std::string mail_prompt =
        "You received this email:\nFrom: x@example.com\nSubject: Hi\nBody: Hello\n\nDraft a short, natural reply. "
        "Just the reply text, nothing else. Match the tone of the sender. Keep it concise.";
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
        // The user's own chats.
        {"Short chat", false, {{"user", "hi", false}, {"assistant", "Hello!", false}}, false},
        {"Code chat", false, {{"user", long_question, false}, {"assistant", long_answer, false}}, false},
        {"Added through the message route",
         false,
         {{"user", long_question, true}, {"assistant", long_answer, true}, {"user", long_question + "!", false}},
         false},
        {"Failed embedding", false, {{"user", long_question, false}, {"assistant", long_answer, true}}, false},
        {"New chat", false, {}, false},
        // The bridges' titles, whatever the memory holds.
        {"Telegram", false, {{"user", long_question, true}, {"assistant", long_answer, true}}, true},
        {"Telegram Group -1001234", false, {{"user", "hi all", false}, {"assistant", long_answer, true}}, true},
        {"Telegram Group default", false, {}, true},
        {"Slack", false, {{"user", long_question, true}}, true},
        // A mail draft's prompt, in a conversation renamed by hand.
        {"Mail", false, {{"user", mail_prompt, true}, {"assistant", long_answer, true}}, true},
        // A group's chat titled with the group's name: nothing tells it apart.
        {"Weekend Hikers", false, {{"user", long_question, true}, {"assistant", long_answer, true}}, false},
        // A project's chat is the user's whatever it is called.
        {"Telegram", true, {{"user", mail_prompt, false}}, false},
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
    const std::vector<std::string> lines = test::printed_lines(init_db);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[DB] Upgrading conversations: marking those the messaging bridges made (once)..."),
              1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(holds_outsider_text(ids[i]), rows[i].outsider) << rows[i].title;
    }
    // Marked once, when the keys are added: the user's conversations of later days stay theirs.
    const ConversationId later = create_conversation(UserId{1}, "Later");
    insert_message(UserId{1}, later, "user", mail_prompt);
    const std::vector<std::string> again = test::printed_lines(init_db);
    EXPECT_EQ(again, std::vector<std::string>{});
    EXPECT_FALSE(holds_outsider_text(later));
}

}  // namespace
}  // namespace irvo::storage
