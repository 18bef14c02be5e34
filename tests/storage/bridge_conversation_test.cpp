#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/storage/test_database.h"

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
    const std::int64_t user = ensure_local_user_id();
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
    std::vector<std::int64_t> ids(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        threads.emplace_back(
            [&, i] { ids[i] = find_or_create_bridge_conversation(user, "email", "a@b.example", "x").id; });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), 1u);

    // Outsiders' text: every bridge but the user's own Telegram chat.
    EXPECT_TRUE(holds_outsider_text(made.id));
    EXPECT_TRUE(holds_outsider_text(ids[0]));
    EXPECT_FALSE(holds_outsider_text(find_or_create_bridge_conversation(user, "telegram_owner", "42", "Telegram").id));
    EXPECT_FALSE(holds_outsider_text(create_conversation(user, "Slack C1")));
    EXPECT_FALSE(holds_outsider_text(999999));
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
        const std::int64_t id = run("SELECT id FROM conversations WHERE title = $1", title)[0][0].as<std::int64_t>();
        EXPECT_EQ(holds_outsider_text(id), outsider) << title;
    }
    // The bridge makes a fresh conversation for the user's chat, and a second start marks nothing.
    const std::int64_t legacy = run("SELECT id FROM conversations WHERE title = 'Telegram'")[0][0].as<std::int64_t>();
    EXPECT_NE(find_or_create_bridge_conversation(1, "telegram_owner", "42", "Telegram").id, legacy);
    const std::int64_t later = create_conversation(1, "Telegram");
    test::printed_lines(init_db);
    EXPECT_FALSE(holds_outsider_text(later));
}

}  // namespace
}  // namespace irvo::storage
