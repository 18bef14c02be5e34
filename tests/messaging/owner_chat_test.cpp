#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/messaging_state_internal.h"
#include "tarvel/messaging/morning_briefing_internal.h"
#include "tests/messaging/messaging_fixture.h"
#include "tests/support/telegram_frame.h"

namespace irvo::messaging::test {
namespace {

using irvo::test::telegram;

Json email() {
    return Json{{"type", "email_notification"},
                {"from", "ann@example.com"},
                {"subject", "Hi"},
                {"body", "Hello"},
                {"message_id", "m-1"}};
}

using OwnerChatLookup = RelayedTest;

std::size_t lookups(const FakeCloud& cloud) {
    std::size_t count = 0;
    for (const auto& request : cloud.requests()) count += request.path == "/api/local/telegram/chat_id";
    return count;
}

// The cloud does not answer the first lookup: every chat runs restricted and is told so, and the
// user's chat is recognised at a retry seconds later, not a minute.
TEST_F(OwnerChatLookup, TheUsersChatIsRecognisedSoonAfterAFailedFirstLookup) {
    set_owner_chat_timings_for_tests(OwnerChatTimings{std::chrono::minutes(10), 200ms, 200ms});
    cloud_.on("GET", "/api/local/telegram/chat_id", json_reply(500, "{}"));
    chat_.answer_text({"Hi"});
    StdoutCapture out;
    const std::string told = "Hi\n\n" + std::string(kOwnerNotRecognised);
    EXPECT_EQ(exchange(telegram(42, "hello")).at(0)["text"], told);
    EXPECT_EQ(chat_.calls().back().origin, TurnOrigin::restricted_channel);
    EXPECT_EQ(exchange(telegram(42, "/opus")).at(0)["text"],
              std::string(kModeSwitchRefused) + "\n\n" + std::string(kOwnerNotRecognised));
    EXPECT_EQ(messaging_mode(), "mini");
    EXPECT_EQ(out.lines_starting("[TELEGRAM] The user's chat could not be looked up: chat_id=42").size(), 2u);

    pair_chat_without_forgetting(42);
    std::this_thread::sleep_for(250ms);  // past the first retry
    EXPECT_EQ(exchange(telegram(42, "hello")).at(0)["text"], "Hi");
    EXPECT_EQ(chat_.calls().back().origin, TurnOrigin::owner_channel);
    // Once known, the chat is kept through an outage.
    cloud_.on("GET", "/api/local/telegram/chat_id", json_reply(500, "{}"));
    set_owner_chat_timings_for_tests(OwnerChatTimings{0ms, 200ms, 2s});
    EXPECT_EQ(exchange(telegram(42, "hello")).at(0)["text"], "Hi");
    EXPECT_EQ(chat_.calls().back().origin, TurnOrigin::owner_channel);
}

// After failures the lookups come further apart: they never hammer the cloud.
TEST_F(OwnerChatLookup, RetriesGrowApart) {
    set_owner_chat_timings_for_tests(OwnerChatTimings{std::chrono::minutes(10), 20ms, 320ms});
    cloud_.on("GET", "/api/local/telegram/chat_id", json_reply(500, "{}"));
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_TRUE(owner_chat().unknown);
        std::this_thread::sleep_for(5ms);
    }
    // 20, 40, 80, 160, 320, 320 ... ms: about seven lookups in a second, where a fixed 20 ms
    // would make fifty.
    EXPECT_GE(lookups(cloud_), 2u);
    EXPECT_LE(lookups(cloud_), 12u);
}

// A notice for the user's chat is never sent to an empty chat id: it waits until the chat is
// known, then goes out once, and its draft is kept only then.
TEST_F(OwnerChatLookup, ANoticeWaitsForTheUsersChat) {
    set_owner_chat_timings_for_tests(OwnerChatTimings{std::chrono::minutes(10), 100ms, 200ms});
    cloud_.on("GET", "/api/local/telegram/chat_id", json_reply(500, "{}"));
    chat_.answer_text({"Sure"});
    StdoutCapture out;
    push_silent(email(), out);
    EXPECT_EQ(cloud_.relay_received().size(), baseline_);
    EXPECT_FALSE(shown_email_draft());
    EXPECT_EQ(out.lines_starting("[EMAIL AUTO] Notice held until the user's Telegram chat is known").size(), 1u);

    pair_chat_without_forgetting(42);
    // The handlers' tick retries the lookup and sends the notice.
    const std::string notice = relay_message(cloud_, baseline_);
    EXPECT_EQ(parse_json(notice)["chat_id"], 42);
    EXPECT_TRUE(out.wait_for("[EMAIL AUTO] Sent draft to Telegram for approval"));
    EXPECT_TRUE(shown_email_draft());
    push_silent(Json{{"type", "pong"}}, out);
    EXPECT_EQ(cloud_.relay_received().size(), baseline_ + 1);
}

// "Not paired" (404) at a refresh ends the user's rights in that chat at once: no mode switch,
// no turn with the user's rights, no briefing.
TEST_F(OwnerChatLookup, NotPairedAtARefreshEndsTheRightsAtOnce) {
    pair_chat(42);
    chat_.answer_text({"Hi"});
    EXPECT_EQ(exchange(telegram(42, "/opus")).at(0)["text"], "🧠 Switched to Opus mode.");
    set_owner_chat_timings_for_tests(OwnerChatTimings{0ms, 200ms, 2s});  // every message refreshes
    cloud_.on("GET", "/api/local/telegram/chat_id", json_reply(404, R"({"detail": "Not paired"})"));
    EXPECT_EQ(exchange(telegram(42, "/haiku")).at(0)["text"], std::string(kModeSwitchRefused));
    EXPECT_EQ(messaging_mode(), "full");
    EXPECT_EQ(exchange(telegram(42, "hello")).at(0)["text"], "Hi");
    EXPECT_EQ(chat_.calls().back().origin, TurnOrigin::restricted_channel);
    // A failing lookup afterwards does not bring the rights back.
    cloud_.on("GET", "/api/local/telegram/chat_id", json_reply(500, "{}"));
    exchange(telegram(42, "hello"));
    EXPECT_EQ(chat_.calls().back().origin, TurnOrigin::restricted_channel);
    EXPECT_EQ(known_owner_chat_id(), "");
}

using OwnerBriefing = MessagingTest;

TEST_F(OwnerBriefing, TheBriefingAsksForTheChatAndAFormerOneGetsNothing) {
    pair_chat(42);
    EXPECT_EQ(owner_chat_id(), 42);  // known from a message a minute ago
    cloud_.on("GET", "/api/local/telegram/chat_id", json_reply(404, "{}"));
    RecordingLink link;
    StdoutCapture out;
    _send_morning_briefing(link, std::chrono::system_clock::now());
    EXPECT_TRUE(link.frames().empty());
    EXPECT_EQ(out.lines().back(), "[BRIEFING] No Telegram chat ID");
    EXPECT_EQ(known_owner_chat_id(), "");
}

}  // namespace
}  // namespace irvo::messaging::test
