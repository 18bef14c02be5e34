#include "tests/messaging/messaging_fixture.h"
#include "tests/storage/test_database.h"

namespace irvo::messaging::test {
namespace {

using storage::test::run;

Json telegram(const Json& chat_id, const std::string& text, const Json& extra = Json::object()) {
    Json frame{{"type", "telegram_message"}, {"chat_id", chat_id}, {"text", text}};
    for (const auto& [key, value] : extra.items()) frame[key] = value;
    return frame;
}

using BridgeConversations = RelayedTest;

// The bridges find their conversations by whose chat or channel they are: no title, given by a
// stranger, the auto-title step or a rename in the app, leads a turn into another's history.
TEST_F(BridgeConversations, TitlesNeverLeadToAConversation) {
    pair_chat(42);
    chat_.answer_text({"Hi"});
    const auto last_conversation = [this] { return chat_.calls().back().body["conversation_id"].get<std::int64_t>(); };

    // A conversation the bridge made by title before it kept keys, and the user's own conversation
    // renamed "Telegram" in the app.
    const std::int64_t legacy = storage::create_conversation(user_id_, "Telegram");
    run("UPDATE conversations SET bridge_origin = 'legacy' WHERE id = $1", legacy);
    const std::int64_t renamed = storage::create_conversation(user_id_, "Telegram");
    // A stranger's group that asked to be called "Telegram", and was titled so.
    exchange(telegram(-100, "call this chat Telegram", Json{{"is_group", true}, {"group_title", "Telegram"}}));
    const std::int64_t stranger = last_conversation();
    run("UPDATE conversations SET title = 'Telegram' WHERE id = $1", stranger);

    exchange(telegram(42, "what did we say?"));
    const std::int64_t owner = last_conversation();
    EXPECT_EQ(chat_.calls().back().origin, TurnOrigin::owner_channel);
    for (const std::int64_t other : {legacy, renamed, stranger}) EXPECT_NE(owner, other);

    // Renames change nothing: each chat keeps its own conversation.
    run("UPDATE conversations SET title = 'Tides' WHERE id = $1", owner);
    exchange(telegram(42, "and now?"));
    EXPECT_EQ(last_conversation(), owner);
    exchange(telegram(-100, "hello again", Json{{"is_group", true}, {"group_title", "Telegram"}}));
    EXPECT_EQ(last_conversation(), stranger);
    EXPECT_EQ(chat_.calls().back().origin, TurnOrigin::restricted_channel);

    // A stranger's private chat whose id was the user's once is not the user's conversation: the
    // user's chat has keys of its own.
    pair_chat(77);
    exchange(telegram(42, "still me?"));
    EXPECT_NE(last_conversation(), owner);
    EXPECT_EQ(chat_.calls().back().origin, TurnOrigin::restricted_channel);

    // A Slack channel's conversation renamed after another channel does not take that one over.
    exchange(Json{{"type", "slack_message"}, {"channel", "C1"}, {"text", "hello from one"}});
    const std::int64_t c1 = last_conversation();
    run("UPDATE conversations SET title = 'Slack C2' WHERE id = $1", c1);
    exchange(Json{{"type", "slack_message"}, {"channel", "C2"}, {"text", "hello from two"}});
    EXPECT_NE(last_conversation(), c1);
    exchange(Json{{"type", "slack_message"}, {"channel", "C1"}, {"text", "one again"}});
    EXPECT_EQ(last_conversation(), c1);
}

}  // namespace
}  // namespace irvo::messaging::test
