/*
 * Checks when the morning briefing runs and what it sends. DailySchedule is tested on fixed local
 * times and BriefingScheduler on a recorded clock, while _send_morning_briefing is called directly
 * with a date, a fake cloud and a recording link. A briefing fetches mail, then the calendar, has
 * the model write the text, looks up the chat id and sends one frame. The local times depend on
 * the process's time zone, so an InZone must exist before local() is called.
 */
#include <ctime>

#include "tests/messaging/messaging_fixture.h"
#include "tests/support/local_zone.h"
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/morning_briefing_internal.h"
#include "tarvel/messaging/shared_internal.h"

namespace irvo::messaging::test {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

// A local time in the zone that TZ names now.
TimePoint local(int year, int month, int day, int hour, int minute, int second = 0) {
    // std::tm counts years from 1900 and months from 0, so January 2026 is stored as 126 and 0.
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    // With -1, mktime works out whether daylight saving applies on that date. A fixed 0 would read
    // 07:00 on 8 March 2026 as standard time, which is 08:00 on the clock there.
    when.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&when));
}

// Runs the tests of this file in a zone with daylight saving time.
class InZone : public irvo::test::LocalZone {
public:
    InZone() : LocalZone("America/New_York") {}
};

TEST(DailySchedule, SevenOClockLocalTimeOnceADay) {
    InZone zone;
    // Started before seven: today. Started after: tomorrow.
    EXPECT_EQ(DailySchedule(7, 0, local(2026, 1, 5, 6, 59)).next_run_for_tests(), local(2026, 1, 5, 7, 0));
    // Seven o'clock sharp already counts as past: a start at exactly 07:00 waits for the next day.
    EXPECT_EQ(DailySchedule(7, 0, local(2026, 1, 5, 7, 0)).next_run_for_tests(), local(2026, 1, 6, 7, 0));
    // The days the clocks change keep seven o'clock local time (23 and 25 hours apart).
    DailySchedule spring(7, 0, local(2026, 3, 7, 8, 0));
    EXPECT_EQ(spring.next_run_for_tests(), local(2026, 3, 8, 7, 0));
    // The next run is found by calendar day, not by adding 24 hours, which would give 08:00 after
    // the change in spring and 06:00 after the one in autumn.
    EXPECT_EQ(spring.next_run_for_tests() - local(2026, 3, 7, 7, 0), std::chrono::hours(23));
    DailySchedule autumn(7, 0, local(2026, 10, 31, 8, 0));
    EXPECT_EQ(autumn.next_run_for_tests() - local(2026, 10, 31, 7, 0), std::chrono::hours(25));
    // Three days asleep: one run, late, then the next morning.
    DailySchedule schedule(7, 0, local(2026, 1, 5, 6, 0));
    EXPECT_TRUE(schedule.due(local(2026, 1, 8, 9, 30)));
    // The next run is computed from the time given here, not from the run that was missed. The
    // mornings of 6, 7 and 8 January are therefore not made up for one by one.
    schedule.ran(local(2026, 1, 8, 9, 30));
    EXPECT_FALSE(schedule.due(local(2026, 1, 8, 23, 59)));
    EXPECT_EQ(schedule.next_run_for_tests(), local(2026, 1, 9, 7, 0));
}

TEST(BriefingScheduler, RunsOnceAtSevenOnItsClock) {
    InZone zone;
    RecordingClock clock(60, local(2026, 1, 5, 6, 50));  // 60 checks: 30 minutes
    auto runs = std::make_shared<std::vector<TimePoint>>();
    StdoutCapture out;
    {
        BriefingScheduler scheduler(clock, [&] { runs->push_back(clock.now()); });
        // At 30 seconds a check, seven o'clock is reached after 20 of them. The remaining checks,
        // up to 07:20, would reveal a second run on the same morning.
        ASSERT_TRUE(clock.wait_for_waits(61));
    }
    // The scheduler's block has closed by now, so the list is read after the scheduler is gone.
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_GE(runs->front(), local(2026, 1, 5, 7, 0));
    // The run may come late by less than one interval of 30 seconds, since the time is looked at
    // only between waits.
    EXPECT_LT(runs->front(), local(2026, 1, 5, 7, 0, 30));
    EXPECT_EQ(clock.waits().front(), std::chrono::seconds(30));
    EXPECT_EQ(out.lines(), std::vector<std::string>{"[BRIEFING] Scheduler started — briefing at 07:00 daily"});
}

class MorningBriefing : public MessagingTest {
protected:
    void SetUp() override {
        MessagingTest::SetUp();
        pair_chat(42);
        // The second subject is a number on purpose: it must appear in the prompt as 7 and not
        // make the mail section fail.
        answer("GET", "/api/local/gmail/inbox",
               R"({"messages": [{"from": "Ann", "subject": "Lunch"}, {"from": "Bob", "subject": 7}]})");
        answer("GET", "/api/local/calendar/events", R"({"events": [{"summary": "Standup", "start": "09:00"}]})");
        cloud_.on("POST", "/api/local/chat", fakes::chat_reply("Busy day ahead."));
    }

    // Paths are given without a query, although the requests carry one. A test can call this again
    // for the same path to replace the reply set in SetUp.
    void answer(const std::string& method, const std::string& path, const std::string& body, int status = 200) {
        FakeReply reply;
        reply.status = status;
        reply.body = body;
        cloud_.on(method, path, reply);
    }

    // The user message of the model call.
    std::string prompt() const {
        // Returns the first chat request since the list was last cleared. Message 0 is the system
        // text and message 1 the user's; without a chat request the result is empty.
        for (const auto& request : cloud_.requests()) {
            if (request.path == "/api/local/chat") return parse_json(request.body)["messages"][1]["content"];
        }
        return "";
    }

    std::vector<std::string> paths() const {
        std::vector<std::string> found;
        for (const auto& request : cloud_.requests()) found.push_back(request.path);
        return found;
    }

    // As a member, the zone is set before the test body runs and holds until the fixture is
    // destroyed.
    InZone zone_;
    RecordingLink link_;
};

TEST_F(MorningBriefing, MailAndCalendarBecomeABriefingInTheUsersChat) {
    StdoutCapture out;
    _send_morning_briefing(link_, local(2026, 1, 1, 7, 0));
    ASSERT_EQ(link_.frames().size(), 1u);
    EXPECT_EQ(dumps_ascii(link_.frames()[0]),
              dumps_ascii(Json{
                  {"type", "telegram_reply"}, {"chat_id", 42}, {"text", "🌅 Morning Briefing\n\nBusy day ahead."}}));
    // The chat id is asked for last, after the model has answered.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/api/local/gmail/inbox?max_results=10",
                                                 "/api/local/calendar/events?days_ahead=1&max_results=10",
                                                 "/api/local/chat", "/api/local/telegram/chat_id"}));
    for (const auto& request : cloud_.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer relay-key") << request.path;
    }
    const auto chat = cloud_.requests()[2];
    // The prompt is put into the expected body as it was sent, so this check covers the rest of
    // the request; the prompt's own text is checked next.
    EXPECT_EQ(chat.body,
              dumps_ascii(Json{{"messages", Json::array({Json{{"role", "system"},
                                                              {"content",
                                                               "You are Irvo, a helpful AI assistant. Write a "
                                                               "brief, friendly morning briefing. Keep it "
                                                               "under 200 words."}},
                                                         Json{{"role", "user"}, {"content", prompt()}}})},
                               {"mode", "fast"},
                               {"pack_id", "general"},
                               {"provider", "anthropic"},
                               {"model", "claude-haiku-4-5-20251001"}}));
    EXPECT_EQ(prompt(),
              "Today is Thursday, January 01, 2026.\n\nUNREAD EMAILS:\n- From: Ann | Subject: Lunch\n"
              "- From: Bob | Subject: 7\n\nTODAY'S CALENDAR:\n- Standup at 09:00\n\nGive me my morning briefing.");
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"[BRIEFING] Starting morning briefing...", "[BRIEFING] Sent to Telegram"}));
}

TEST_F(MorningBriefing, EachSectionFailsOnItsOwn) {
    // The one message has no subject, which makes the mail section fall back to "No unread
    // emails." with a log line. The calendar's 503 falls back too, but without a line of its own.
    answer("GET", "/api/local/gmail/inbox", R"({"messages": [{"from": "Ann"}]})");
    answer("GET", "/api/local/calendar/events", "{}", 503);
    answer("POST", "/api/local/chat", "upstream " + std::string(300, 'x'), 500);
    pair_chat("chat-7");
    StdoutCapture out;
    _send_morning_briefing(link_, local(2026, 1, 1, 7, 0));
    EXPECT_EQ(prompt(),
              "Today is Thursday, January 01, 2026.\n\nUNREAD EMAILS:\nNo unread emails.\n\n"
              "TODAY'S CALENDAR:\nNo events today.\n\nGive me my morning briefing.");
    ASSERT_EQ(link_.frames().size(), 1u);
    EXPECT_EQ(link_.frames()[0]["chat_id"], "chat-7");
    // When the model call fails, a fixed greeting is sent in place of its text, so the user still
    // gets a message.
    EXPECT_EQ(
        link_.frames()[0]["text"],
        "🌅 Morning Briefing\n\n☀️ Good morning! You have unread emails and events today. Ask me to check your "
        "email or calendar for details.");
    const std::vector<std::string> lines = out.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "[BRIEFING] Email fetch error: an item lacks 'from' or 'subject'");
    // The logged body is cut to 200 characters: "upstream " takes 9, which leaves 191 of the 300
    // x.
    EXPECT_EQ(lines[2], "[BRIEFING] Cloud error: 500 upstream " + std::string(191, 'x'));

    // No chat id (the pairing is gone and the lookup finds none), then no connection, then no key.
    cloud_.on("GET", "/api/local/telegram/chat_id", json_reply(404, "{}"));
    forget_owner_chat_id();
    _send_morning_briefing(link_, local(2026, 1, 1, 7, 0));
    EXPECT_EQ(out.lines().back(), "[BRIEFING] No Telegram chat ID");
    link_.open = false;
    cloud_.clear_requests();
    _send_morning_briefing(link_, local(2026, 1, 1, 7, 0));
    // With the link closed the chat call is the last request, so the chat id is not looked up when
    // nothing could be sent.
    EXPECT_EQ(paths().back(), "/api/local/chat");
    link_.fail_sends = true;
    link_.open = true;
    // The chat id was forgotten above, so it is paired again; otherwise the briefing would stop
    // before the failing send.
    pair_chat(42);
    _send_morning_briefing(link_, local(2026, 1, 1, 7, 0));
    EXPECT_EQ(out.lines().back(), "[BRIEFING] Telegram send error: connection lost");
    store_key(std::nullopt);
    cloud_.clear_requests();
    _send_morning_briefing(link_, local(2026, 1, 1, 7, 0));
    // The key is checked before anything is fetched, so a missing one costs no request.
    EXPECT_TRUE(cloud_.requests().empty());
    // The lines of all runs pile up in the capture, so just the last two belong to this one.
    // Keeping them in a variable makes both iterators point into the same vector.
    const std::vector<std::string> last = out.lines();
    EXPECT_EQ(std::vector<std::string>(last.end() - 2, last.end()),
              (std::vector<std::string>{"[BRIEFING] Starting morning briefing...", "[BRIEFING] No token, skipping"}));
}

TEST_F(MorningBriefing, TheTestRouteRunsOneAndAnswersOk) {
    Application app;
    register_briefing_test_route(app);
    http_test::Served served(app);
    StdoutCapture out;
    const http_test::Reply reply = served.call("POST", "/api/briefing/test");
    EXPECT_EQ(reply.status, 200);
    // The answer says that the briefing ran, not that it was delivered: it is the same although
    // nothing is sent here.
    EXPECT_EQ(reply.body, R"({"ok":true})");
    // The process's relay has not started: the briefing is made but not sent.
    EXPECT_EQ(out.lines_starting("[BRIEFING]"), std::vector<std::string>{"[BRIEFING] Starting morning briefing..."});
    EXPECT_EQ(paths().back(), "/api/local/chat");
}

}  // namespace
}  // namespace irvo::messaging::test
