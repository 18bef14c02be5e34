/*
 * Drives Slack messages end to end: a frame goes in through exchange, the scripted chat route or
 * web search answers it, and the reply frame, the recorded chat call and the printed lines are
 * compared with what is expected. The steps of the test build on one another, because later
 * messages must find the conversations that earlier ones made and the count of chat calls runs on.
 */
#include "tarvel/messaging/shared_internal.h"
#include "tests/messaging/messaging_fixture.h"

namespace irvo::messaging::test {
namespace {

// The sender is U1 in every frame, so only the channel can tell conversations apart.
Json slack(const Json& channel, const std::string& text) {
    return Json{{"type", "slack_message"}, {"channel", channel}, {"text", text}, {"slack_user_id", "U1"}};
}

using SlackBridge = RelayedTest;

TEST_F(SlackBridge, MessagesBecomeRestrictedTurnsInTheirChannelsConversation) {
    StdoutCapture out;
    chat_.answer_text({"Hi ", "team"});
    std::vector<Json> replies = exchange(slack("C1", "hello"));
    EXPECT_EQ(dumps_ascii(replies.at(0)), R"({"type": "slack_reply", "channel": "C1", "text": "Hi team"})");
    const std::optional<std::int64_t> conversation = conversation_titled("Slack C1");
    ASSERT_TRUE(conversation);
    ASSERT_EQ(chat_.calls().size(), 1u);
    EXPECT_EQ(dumps_ascii(chat_.calls()[0].body),
              dumps_ascii(Json{{"message", "hello"}, {"conversation_id", *conversation}, {"mode", "mini"}}));
    EXPECT_EQ(chat_.calls()[0].origin, TurnOrigin::restricted_channel);
    EXPECT_EQ(out.lines_starting("[SLACK] "),
              (std::vector<std::string>{"[SLACK] Processing: channel=C1 text=hello",
                                        "[SLACK] Created conversation 'Slack C1' id=" + std::to_string(*conversation),
                                        "[SLACK] Reply sent: Hi team"}));

    // Another channel has a conversation of its own; the reply goes to the channel it came from.
    chat_.answer_text({"{\"tool_name\": \"read_file\", \"parameters\": {}}"});
    // The scripted answer is nothing but a tool call, so the channel gets a fixed sentence in its
    // place.
    replies = exchange(slack("C2", "and you?"));
    EXPECT_EQ(dumps_ascii(replies.at(0)),
              R"({"type": "slack_reply", "channel": "C2", "text": "Let me look that up for you."})");
    const std::optional<std::int64_t> other = conversation_titled("Slack C2");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *conversation);
    EXPECT_EQ(chat_.calls().back().body["conversation_id"], *other);
    exchange(slack("C1", "back here"));
    EXPECT_EQ(chat_.calls().back().body["conversation_id"], *conversation);
    // Three messages over two channels made two conversations: the third found the one C1 already
    // had.
    EXPECT_EQ(out.lines_starting("[SLACK] Created").size(), 2u);

    // Web questions go to the web search, whose answer is passed on as it is.
    cloud_.on("POST", "/api/local/web_search", fakes::chat_reply("The price is 3."));
    EXPECT_EQ(exchange(slack("C1", "what is the price today?")).at(0)["text"], "The price is 3.");
    // Still the three calls from before, so the web question did not reach the chat route.
    EXPECT_EQ(chat_.calls().size(), 3u);

    chat_.answer({}, 500);
    // The channel is told the status alone, and the failure is printed once.
    EXPECT_EQ(exchange(slack("C1", "fail please")).at(0)["text"], "Error: 500");
    EXPECT_EQ(out.lines_starting("[SLACK] Local error: ").size(), 1u);
}

}  // namespace
}  // namespace irvo::messaging::test
