/*
 * Follows Telegram messages from the incoming frame to the reply: mode commands, the choice of
 * conversation and rights, the shaping of a streamed answer, the web search and replies that
 * cannot be sent. Every test first pairs a chat, which makes it the owner's; messages from other
 * chats run restricted. Most then script chat_ or cloud_, push frames through exchange and check
 * the reply against the recorded requests. The last test calls the handler directly with its own
 * link, so that it can close it or make its sends fail.
 */
#include "tests/messaging/messaging_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/scoped_env.h"
#include "tests/support/telegram_frame.h"
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/messaging_state_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"

namespace irvo::messaging::test {
namespace {

using irvo::test::telegram;

using TelegramBridge = RelayedTest;

TEST_F(TelegramBridge, ModeCommandsSwitchTheModeOfBothBridges) {
    pair_chat(42);
    // The command is matched without regard to case or surrounding blanks, and the bare "haiku"
    // further down shows that the slash is optional.
    std::vector<Json> replies = exchange(telegram(42, "  /OPUS \n"));
    EXPECT_EQ(dumps_ascii(replies.at(0)),
              R"({"type": "telegram_reply", "chat_id": 42, "text": "\ud83e\udde0 Switched to Opus mode."})");
    EXPECT_EQ(messaging_mode(), "full");

    // A longer message is a turn, in the mode just chosen.
    chat_.answer_text({"Sure."});
    replies = exchange(telegram(42, "opus is great"));
    EXPECT_EQ(replies.at(0)["text"], "Sure.");
    ASSERT_EQ(chat_.calls().size(), 1u);
    EXPECT_EQ(chat_.calls()[0].body["mode"], "full");

    // Only the user's own chat changes the mode every channel's turns run in: Slack and other
    // Telegram chats are told so, and the mode stays.
    replies = exchange(Json{{"type", "slack_message"}, {"channel", "C7"}, {"text", "haiku"}});
    EXPECT_EQ(
        dumps_ascii(replies.at(0)),
        R"({"type": "slack_reply", "channel": "C7", "text": "\u26d4 Switching the mode is not available in this chat."})");
    EXPECT_EQ(exchange(telegram(43, "/haiku")).at(0)["text"], "⛔ Switching the mode is not available in this chat.");
    EXPECT_EQ(messaging_mode(), "full");
    exchange(telegram(42, "haiku"));
    exchange(telegram(42, "and now?"));
    EXPECT_EQ(chat_.calls().back().body["mode"], "mini");
    // Only "opus is great" and "and now?" became turns: the mode commands, accepted or refused,
    // made no chat call.
    EXPECT_EQ(chat_.calls().size(), 2u);
}

TEST_F(TelegramBridge, ChatTurnsGoToTheChatsOwnConversationWithTheOwnersRights) {
    // The chat is paired as a string while the next frame carries the number 42, and the last
    // exchange sends a string again. Both forms must be taken for the owner's chat.
    pair_chat("42");
    StdoutCapture out;
    // Only the delta texts make up the answer: "Hel" and "lo" join to "Hello". The status, the
    // citations and the data line that is not JSON are passed over without ending the turn.
    chat_.answer({chat_event("status", Json{{"text", "Thinking"}}), delta_event("Hel"),
                  chat_event("citations", Json::array({Json{{"url", "https://example.com"}}})), delta_event("lo"),
                  "data: not json\n\n", chat_event("message", Json{{"done", true}}),
                  chat_event("done", Json::object())});
    std::vector<Json> replies = exchange(telegram(42, "hello there"));
    EXPECT_EQ(dumps_ascii(replies.at(0)), R"({"type": "telegram_reply", "chat_id": 42, "text": "Hello"})");
    const std::optional<std::int64_t> own = conversation_titled("Telegram");
    ASSERT_TRUE(own);
    ASSERT_EQ(chat_.calls().size(), 1u);
    EXPECT_EQ(dumps_ascii(chat_.calls()[0].body),
              dumps_ascii(Json{{"message", "hello there"}, {"conversation_id", *own}, {"mode", "mini"}}));
    EXPECT_EQ(chat_.calls()[0].origin, TurnOrigin::owner_channel);
    EXPECT_EQ(out.lines_starting("[TELEGRAM] "),
              (std::vector<std::string>{"[TELEGRAM] Processing: chat_id=42 text=hello there",
                                        "[TELEGRAM] Created conversation 'Telegram' id=" + std::to_string(*own),
                                        "[TELEGRAM] Reply sent: Hello"}));

    // Every other chat has a conversation of its own and runs restricted.
    struct Case {
        Json frame;
        std::string title;
    };
    // A group may call itself "Telegram", which is also the title of the owner's conversation. The
    // title made for it carries the chat id as well, "Telegram (Telegram -100)", so the group
    // cannot land in the owner's conversation. A group without a title is named by its id.
    const std::vector<Case> cases = {
        {telegram(43, "hi"), "Telegram Chat 43"},
        {Json{{"type", "telegram_message"},
              {"chat_id", -100},
              {"is_group", true},
              {"group_title", "Telegram"},
              {"text", "hi"}},
         "Telegram (Telegram -100)"},
        {Json{{"type", "telegram_message"}, {"chat_id", -101}, {"is_group", true}, {"text", "hi"}},
         "Telegram Group -101"},
    };
    for (const Case& c : cases) {
        exchange(c.frame);
        EXPECT_TRUE(conversation_titled(c.title)) << c.title;
        EXPECT_EQ(chat_.calls().back().origin, TurnOrigin::restricted_channel) << c.title;
        EXPECT_NE(chat_.calls().back().body["conversation_id"], *own) << c.title;
    }
    // The owner's next message finds the same conversation again.
    exchange(telegram("42", "again"));
    EXPECT_EQ(chat_.calls().back().body["conversation_id"], *own);
    EXPECT_EQ(chat_.calls().back().origin, TurnOrigin::owner_channel);
}

TEST_F(TelegramBridge, TheOwnersChatIsLookedUpOnceAndKept) {
    pair_chat(42);
    chat_.answer_text({"Hi"});
    // Counts over the whole test, so the later figure of 2 includes the first lookup.
    const auto lookups = [this] {
        std::size_t count = 0;
        for (const auto& request : cloud_.requests()) count += request.path == "/api/local/telegram/chat_id";
        return count;
    };
    for (int i = 0; i < 3; ++i) {
        exchange(telegram(42, "hello"));
        EXPECT_EQ(chat_.calls().back().origin, TurnOrigin::owner_channel);
    }
    exchange(telegram(43, "hello"));
    EXPECT_EQ(chat_.calls().back().origin, TurnOrigin::restricted_channel);
    // Four messages shared one lookup: the id that was kept also settles that chat 43 is not the
    // owner's.
    EXPECT_EQ(lookups(), 1u);

    // A lookup that gets no answer is not made again for every message that follows.
    set_owner_chat_timings_for_tests(
        OwnerChatTimings{std::chrono::minutes(10), std::chrono::minutes(1), std::chrono::minutes(1)});
    cloud_.on("GET", "/api/local/telegram/chat_id", json_reply(500, "{}"));
    // Drops the id found earlier; otherwise the next message would use it and never meet the 500.
    forget_owner_chat_id();
    exchange(telegram(42, "hello"));
    exchange(telegram(42, "hello"));
    // While the owner's id is unknown even chat 42 runs restricted, so a failed lookup takes
    // rights away rather than granting them.
    EXPECT_EQ(chat_.calls().back().origin, TurnOrigin::restricted_channel);
    EXPECT_EQ(lookups(), 2u);
}

TEST_F(TelegramBridge, AnswersAreShapedFromTheStream) {
    pair_chat(42);
    struct Case {
        std::vector<std::string> chunks;
        int status;
        std::string text;
        std::string expected;
    };
    const std::string tool_call = R"({"tool_name": "web_search", "parameters": {}})";
    // A tool call written on one line is cut out of the answer, and a fixed sentence is sent if
    // nothing else is left. In the second case "  Before " and " after  " remain around the cut;
    // the outer blanks are trimmed and the two inner ones stay, giving "Before  after". The call
    // that is broken over two lines is passed on as text. A delta that is a number fails the turn,
    // unlike a data line that is not JSON, which is skipped.
    const std::vector<Case> cases = {
        {{delta_event(tool_call)}, 200, "look it up", "Let me look that up for you."},
        {{delta_event("  Before "), delta_event(tool_call), delta_event(" after  ")}, 200, "x", "Before  after"},
        {{delta_event("{\"tool_name\": \"a\",\n\"parameters\": {}}")},
         200,
         "x",
         "{\"tool_name\": \"a\",\n\"parameters\": {}}"},
        {{chat_event("ping", Json::object()), chat_event("done", Json::object())},
         200,
         "x",
         "Sorry, I couldn't process that."},
        // A failed turn is marked as such in the stream: its text is never the answer.
        {{"data: {\"error\": \"cloud down\"}\n\n"}, 200, "x", "Sorry, something went wrong."},
        {{delta_event("Cloud chat error (500): busy"), chat_event("message", Json{{"done", true}, {"error", "busy"}})},
         200,
         "x",
         "Sorry, something went wrong."},
        {{"event: message\ndata: {\"delta\": 5}\n\n"}, 200, "x", "Sorry, something went wrong."},
        {{}, 500, "x", "Error: 500"},
        {{delta_event("never")}, 200, "", "Error: 400"},
        {{delta_event(std::string(10000, 'a'))}, 200, "long", std::string(10000, 'a')},
    };
    for (const Case& c : cases) {
        // The empty text ends in "Error: 400" although 200 is scripted for it, so that message is
        // refused before the scripted answer is used.
        chat_.answer(c.chunks, c.status);
        const std::vector<Json> replies = exchange(telegram(42, c.text));
        // One message gives one reply even at 10000 characters: a long answer is neither cut nor
        // split.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["text"], c.expected) << c.expected.substr(0, 40);
    }

    // Nothing listens where the chat route should be.
    set_served_port(irvo::test::free_port());
    // A failed connection has no status to report, so the general apology is sent instead of
    // "Error:" with a number. This step comes last because the port stays changed for whatever
    // follows.
    EXPECT_EQ(exchange(telegram(42, "anyone?")).at(0)["text"], "Sorry, something went wrong.");
}

TEST_F(TelegramBridge, WebQuestionsGoToTheCloudsWebSearch) {
    pair_chat(42);
    // The scripted answer holds a tool call on one line, which would be cut from a chat answer;
    // here it has to arrive unchanged.
    cloud_.on("POST", "/api/local/web_search", fakes::chat_reply(R"(Found it {"tool_name": "x", "parameters": {}})"));
    StdoutCapture out;
    EXPECT_EQ(exchange(telegram(42, "search the latest news")).at(0)["text"],
              R"(Found it {"tool_name": "x", "parameters": {}})");
    EXPECT_TRUE(chat_.calls().empty());
    EXPECT_TRUE(conversation_titled("Telegram"));  // made on this road too
    std::vector<fakes::RecordedRequest> searches;
    for (const auto& request : cloud_.requests()) {
        if (request.path == "/api/local/web_search") searches.push_back(request);
    }
    ASSERT_EQ(searches.size(), 1u);
    // The body is compared as text, so the order of the keys and the spacing count too.
    EXPECT_EQ(searches[0].body, R"({"messages": [{"role": "user", "content": "search the latest news"}], )"
                                R"("mode": "mini", "pack_id": "general"})");
    EXPECT_EQ(searches[0].header("Authorization"), "Bearer relay-key");
    EXPECT_EQ(searches[0].header("Accept"), "application/json");

    FakeReply reply;
    // Valid JSON without an answer in it gets the same apology as a chat stream that brings no
    // text.
    reply.body = R"({"other": 1})";
    cloud_.on("POST", "/api/local/web_search", reply);
    EXPECT_EQ(exchange(telegram(42, "google it")).at(0)["text"], "Sorry, I couldn't process that.");
    reply.status = 502;
    reply.body = "bad gateway";
    cloud_.on("POST", "/api/local/web_search", reply);
    EXPECT_EQ(exchange(telegram(42, "google it")).at(0)["text"], "Error: 502");
    // Only the 502 is printed as an error, with the body that the chat is not shown; the answer
    // without text before it printed no such line.
    EXPECT_EQ(out.lines_starting("[TELEGRAM] Local error: "),
              std::vector<std::string>{"[TELEGRAM] Local error: 502 bad gateway"});
}

TEST_F(TelegramBridge, WithoutItsConversationATurnIsNotRun) {
    pair_chat(42);
    chat_.answer_text({"never sent"});
    StdoutCapture out;
    irvo::test::ScopedEnv env;
    env.set("IRVO_DB_HOST", "127.0.0.1");
    // With the database address pointing at port 1 the conversation can be neither found nor made,
    // and the turn is given up before the chat route is called.
    env.set("IRVO_DB_PORT", "1");
    EXPECT_EQ(exchange(telegram(42, "hello")).at(0)["text"], "Sorry, something went wrong.");
    EXPECT_TRUE(chat_.calls().empty());
    EXPECT_EQ(out.lines_starting("[TELEGRAM] Error creating conversation: ").size(), 1u);
}

TEST_F(TelegramBridge, RepliesThatCannotGoOutArePrinted) {
    pair_chat(42);
    chat_.answer_text({"Hi"});
    RecordingLink link;
    StdoutCapture out;
    link.open = false;
    _handle_telegram_message(telegram(42, "/opus"), link);
    // The switch holds even though the closed link could not carry its confirmation.
    EXPECT_EQ(messaging_mode(), "full");
    _handle_telegram_message(telegram(42, "hello"), link);
    EXPECT_TRUE(link.frames().empty());
    // An answer that cannot go out leaves a trace (a link that keeps nothing loses it).
    EXPECT_EQ(out.lines_starting("[TELEGRAM] Reply"),
              std::vector<std::string>{"[TELEGRAM] Reply send error: no relay connection; the reply is lost"});

    link.open = true;
    // The link now counts as open but the send itself fails, which is a different path from the
    // closed link above. For an answer the handler catches the failure and prints its cause.
    link.fail_sends = true;
    _handle_telegram_message(telegram(42, "hello"), link);
    // The line from the closed link is still in the capture, so the newest one is compared.
    EXPECT_EQ(out.lines_starting("[TELEGRAM] Reply send error: ").back(),
              "[TELEGRAM] Reply send error: connection lost; the reply is lost");
    // A mode confirmation that cannot be sent fails the handler.
    EXPECT_THROW(_handle_telegram_message(telegram(42, "haiku"), link), RelaySendError);
}

}  // namespace
}  // namespace irvo::messaging::test
