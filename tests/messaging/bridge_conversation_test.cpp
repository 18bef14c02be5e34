#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tests/messaging/messaging_fixture.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/telegram_frame.h"

namespace irvo::messaging::test {
namespace {

using irvo::test::telegram;
using storage::test::run;

using BridgeConversations = RelayedTest;

// The bridges find their conversations by whose chat or channel they are: no title, given by a
// stranger, the auto-title step or a rename in the app, leads a turn into another's history.
TEST_F(BridgeConversations, TitlesNeverLeadToAConversation) {
    pair_chat(42);
    chat_.answer_text({"Hi"});
    const auto last_conversation = [this] { return chat_.calls().back().body["conversation_id"].get<std::int64_t>(); };

    // A conversation the bridge made by title before it kept keys, and the user's own conversation
    // renamed "Telegram" in the app.
    const std::int64_t legacy = storage::create_conversation(user_id_, "Telegram").value();
    run("UPDATE conversations SET bridge_origin = 'legacy' WHERE id = $1", legacy);
    const std::int64_t renamed = storage::create_conversation(user_id_, "Telegram").value();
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

// Names, titles and ids that outsiders choose are one bounded line in the log and one line in
// titles; a sender line of any length keys a drafts conversation of its own, while ordinary
// senders keep the keys their stored conversations have.
TEST_F(BridgeConversations, OutsidersNamesAreOneLineAndBounded) {
    pair_chat(42);
    chat_.answer_text({"Hi"});
    StdoutCapture out;
    const std::string forged = "Friends\n[EMAIL AUTO] Sent draft to Telegram for approval";
    exchange(telegram(-100, "hello", Json{{"is_group", true}, {"group_title", forged}}));
    const std::string channel = "C" + std::string(299, '9');
    exchange(Json{{"type", "slack_message"}, {"channel", channel}, {"text", "hi"}});
    EXPECT_EQ(chat_.calls().back().body["message"], "hi");  // the channel has its conversation
    EXPECT_TRUE(out.lines_starting("[EMAIL AUTO]").empty());
    for (const std::string& line : out.lines()) {
        EXPECT_EQ(line.find(channel), std::string::npos) << line;
        EXPECT_LT(line.size(), 300u) << line;
    }
    EXPECT_EQ(out.lines_starting("[TELEGRAM] Created conversation 'Friends [EMAIL AUTO]").size(), 1u);
    EXPECT_EQ(out.lines_starting("[SLACK] Processing: channel=C999").size(), 1u);

    const std::string from = std::string(2600, 'a') + "\n" + std::string(2600, 'b');
    const std::optional<std::int64_t> drafts = email_drafts_conversation(from);
    ASSERT_TRUE(drafts);
    EXPECT_EQ(email_drafts_conversation(from), drafts);
    const std::optional<std::int64_t> other = email_drafts_conversation(from + "c");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *drafts);
    const std::string label =
        relay_frame_sender(dumps_ascii(Json{{"type", "email_notification"}, {"from", from}})).label;
    EXPECT_EQ(label.find('\n'), std::string::npos);
    EXPECT_LT(label.size(), 200u);
    for (const pqxx::row& row : run("SELECT title FROM conversations WHERE user_id = $1", user_id_)) {
        EXPECT_EQ(row[0].as<std::string>().find('\n'), std::string::npos) << row[0].as<std::string>();
    }

    // A conversation stored for an ordinary sender is found again by its key.
    const std::int64_t stored = storage::create_conversation(user_id_, "E-mail drafts: ann@example.com").value();
    run("UPDATE conversations SET bridge_origin = $1, bridge_key = 'ann@example.com' WHERE id = $2",
        std::string(storage::kBridgeEmail), stored);
    EXPECT_EQ(email_drafts_conversation("Ann <Ann@Example.com>"), stored);
}

}  // namespace
}  // namespace irvo::messaging::test
