#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/turn/mail_calendar_shell.h"
#include "common/env/env.h"
#include "common/log.h"
#include "common/process/process.h"
#include "common/base64/base64.h"
#include "common/text/code_points.h"
#include "tests/fakes/turn_script.h"
#include "tests/support/fake_keychain_tool.h"
#include "tests/support/process_gone.h"
#include "tests/turn/turn_fixture.h"
#include "tests/support/printed_lines.h"
#include "tarvel/storage/uncalled/uncalled.h"

namespace irvo::turn::test {
namespace {

using fakes::json_reply;

constexpr std::string_view kReplyWithCall = "Let me do that. {\"tool_name\": \"x\", \"parameters\": {}}";

// What one tool call did: the deltas it streamed, the answer it left and the lines it printed.
struct ToolRun {
    std::vector<std::string> deltas;
    std::string reply;
    std::vector<std::string> lines;
    std::string stream;                  // every chunk, joined
    std::optional<std::string> failure;  // the turn failed (TurnFailed): its text
};

using irvo::test::has_line;

class MailShellTest : public TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        use_pack("general");
        follow_up_url_ = cloud_.base_url() + "/api/local/chat";
    }

    // Runs one tool call of the chat-file loop on a fresh turn; `after` sees the turn at the end.
    ToolRun run_tool(const std::string& name, const Json& params, const std::string& text_before = "",
                     const std::function<void(TurnContext&)>& adjust = nullptr,
                     const std::function<void(TurnState&)>& after = nullptr) {
        TurnContext ctx = context("Please help");
        if (adjust) adjust(ctx);
        Chunks out;
        TurnState turn(ctx, out);
        turn.local_api_key = "sk-test";
        turn.url = follow_up_url_;
        turn.skill_model_override = skill_model_;
        turn.messages = ctx.messages_for_model;
        const ChatToolCall call{name, params, std::string(kReplyWithCall), text_before};
        ToolRun run;
        run.lines = irvo::test::printed_lines([&] {
            try {
                run_mail_calendar_shell_tool(turn, call);
            } catch (const TurnFailed& failure) {
                run.failure = failure.what();
                return;
            }
            if (after) after(turn);
        });
        run.reply = turn.reply_text_raw;
        run.deltas = deltas(out.chunks);
        for (const std::string& chunk : out.chunks) run.stream += chunk;
        return run;
    }

    // The requests the tools sent to a path that begins with `prefix` (query included, as sent).
    std::vector<fakes::RecordedRequest> sent_to(const std::string& prefix) const {
        std::vector<fakes::RecordedRequest> found;
        for (const fakes::RecordedRequest& request : cloud_.requests()) {
            if (request.path.starts_with(prefix)) found.push_back(request);
        }
        return found;
    }

    // The follow-up calls: the chat bodies sent.
    std::vector<Json> follow_ups() const { return sent(); }

    std::string follow_up_url_;
    std::optional<std::string> skill_model_;
};

// ---------------------------------------------------------------------------------------------
// Mail

TEST_F(MailShellTest, SendEmailAnswersBySuccessRefusalAndFailure) {
    const Json params{{"to", "ann@example.com"}, {"subject", "Hi"}, {"body", "Hello \u00e9"}};
    struct Case {
        fakes::FakeReply answer;
        std::string text_before;
        std::vector<std::string> deltas;
        std::string reply;
    };
    const std::string sending = "📧 Sending email to ann@example.com...\n";
    const std::vector<Case> cases = {
        {json_reply(200, R"({"ok": true})"),
         "Sending it now.",
         {sending, "✅ Email sent to ann@example.com!\n\n"},
         "Sending it now."},
        {json_reply(200, R"({"ok": 1})"),
         "",
         {sending, "✅ Email sent to ann@example.com!\n\n"},
         "Email sent to ann@example.com with subject \"Hi\"."},
        // A refusal is read whatever the status.
        {json_reply(403, R"({"ok": false, "detail": "Gmail not connected"})"),
         "Sending.",
         {sending, "❌ Failed: Gmail not connected\n\n"},
         "Failed to send the email."},
        {json_reply(200, R"({"ok": ""})"), "", {sending, "❌ Failed: unknown\n\n"}, "Failed to send the email."},
    };
    for (const Case& c : cases) {
        cloud_.clear_requests();
        cloud_.on("POST", "/api/local/gmail/send", c.answer);
        const ToolRun run = run_tool("send_email", params, c.text_before);
        EXPECT_EQ(run.deltas, c.deltas) << c.answer.body;
        EXPECT_EQ(run.reply, c.reply);
        const std::vector<fakes::RecordedRequest> requests = sent_to("/api/local/gmail/send");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
        EXPECT_EQ(requests[0].body, dumps_ascii(params));  // the parameters unchanged
        EXPECT_TRUE(follow_ups().empty());
    }

    // An answer that is no JSON record takes the failure road.
    for (const std::string& body : {std::string("<html>Bad gateway</html>"), std::string("[1, 2]")}) {
        cloud_.on("POST", "/api/local/gmail/send", json_reply(502, body, "text/html"));
        const ToolRun run = run_tool("send_email", params);
        ASSERT_EQ(run.deltas.size(), 2u);
        EXPECT_TRUE(run.deltas[1].starts_with("❌ Email error: ")) << run.deltas[1];
        EXPECT_TRUE(run.reply.starts_with("Email error: ")) << run.reply;
        EXPECT_EQ(run.deltas[1], "❌ " + run.reply + "\n\n");
    }
}

TEST_F(MailShellTest, AFailedStatusNeverReportsSuccess) {
    // A record that claims success under a failed status is a failed request: the tool says so
    // with the status and the cloud's reason, and nothing reaches the model.
    struct Case {
        std::string tool;
        std::string method;
        std::string path;
        fakes::FakeReply answer;
        std::string reply;
    };
    const Json create{{"summary", "Dentist"}, {"start", "2026-12-15T10:00"}};
    const std::vector<Case> cases = {
        {"send_email", "POST", "/api/local/gmail/send", json_reply(500, R"({"ok": true})"),
         R"(Email error: Cloud error (500): {"ok": true})"},
        {"read_email", "GET", "/api/local/gmail/message/m1",
         json_reply(502, R"({"ok": true, "detail": "upstream down", "body": "stale"})"),
         "Error reading email: Cloud error (502): upstream down"},
        {"check_calendar", "GET", "/api/local/calendar/events", json_reply(503, R"({"ok": 1, "events": []})"),
         R"(Calendar error: Cloud error (503): {"ok": 1, "events": []})"},
        {"create_event", "POST", "/api/local/calendar/create", json_reply(401, R"({"ok": true, "error": "expired"})"),
         "Calendar error: Cloud error (401): expired"},
        {"delete_event", "DELETE", "/api/local/calendar/delete/e", json_reply(500, R"({"ok": true})"),
         R"(Calendar error: Cloud error (500): {"ok": true})"},
        // A failed status without a record: its reason, not the JSON reader's complaint.
        {"delete_event", "DELETE", "/api/local/calendar/delete/e", json_reply(502, "Bad gateway", "text/plain"),
         "Calendar error: Cloud error (502): Bad gateway"},
    };
    for (const Case& c : cases) {
        cloud_.on(c.method, c.path, c.answer);
        const Json params = c.tool == "create_event"   ? create
                            : c.tool == "read_email"   ? Json{{"message_id", "m1"}}
                            : c.tool == "delete_event" ? Json{{"event_id", "e"}}
                                                       : Json{{"to", "ann@example.com"}};
        const ToolRun run = run_tool(c.tool, params, "Done.");
        EXPECT_EQ(run.reply, c.reply) << c.tool << " " << c.answer.body;
        for (const std::string& delta : run.deltas) {
            EXPECT_EQ(delta.find("✅"), std::string::npos) << c.tool << ": " << delta;
        }
    }
    EXPECT_TRUE(follow_ups().empty());
}

TEST_F(MailShellTest, WithoutAStoredKeyMailAndCalendarSendNothing) {
    storage::upsert_local_settings(user_id_, std::string(""));
    const std::string no_key = "Cloud API key is not configured.";
    struct Case {
        std::string tool;
        std::string reply;
    };
    for (const Case& c : std::vector<Case>{{"send_email", "Email error: " + no_key},
                                           {"read_email", "Error reading email: " + no_key},
                                           {"check_calendar", "Calendar error: " + no_key},
                                           {"create_event", "Calendar error: " + no_key},
                                           {"delete_event", "Calendar error: " + no_key}}) {
        const ToolRun run = run_tool(c.tool, Json{{"to", "a@b.c"}, {"message_id", "m1"}, {"event_id", "e1"}});
        EXPECT_EQ(run.reply, c.reply);
    }
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(MailShellTest, ReadEmailHandsTheMailToTheModel) {
    cloud_.on("GET", "/api/local/gmail/message/a/b c&d",
              json_reply(200, R"({"ok": true, "from": "Bob <bob@x.org>", "to": "me@x.org", "subject": "Lunch",
                                  "date": "Mon", "body": "See you at 1?"})"));
    answer_with_reply(fakes::chat_reply("  Bob asks about lunch.  "));
    const ToolRun run = run_tool("read_email", Json{{"message_id", "a/b c&d"}}, "Reading.");
    EXPECT_EQ(run.deltas, std::vector<std::string>{"📖 Reading email...\n"});
    EXPECT_EQ(run.reply, "Bob asks about lunch.");
    const std::vector<fakes::RecordedRequest> requests = sent_to("/api/local/gmail/message/");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/local/gmail/message/a%2Fb%20c%26d");
    EXPECT_EQ(requests[0].method, "GET");

    const std::string full_email = "From: Bob <bob@x.org>\nTo: me@x.org\nSubject: Lunch\nDate: Mon\n\nSee you at 1?";
    ASSERT_EQ(follow_ups().size(), 1u);
    const Json body = follow_ups()[0];
    EXPECT_EQ(body["mode"], "fast");
    EXPECT_EQ(body["pack_id"], "general");
    EXPECT_EQ(body["provider"], "anthropic");
    EXPECT_EQ(body["model"], "claude-haiku-4-5-20251001");
    const Json& messages = body["messages"];
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2], Json({{"role", "assistant"}, {"content", kReplyWithCall}}));
    EXPECT_EQ(messages[3],
              Json({{"role", "user"},
                    {"content", "Here is the full email:\n\n" + full_email + "\n\nNow share this with the user."}}));

    // The follow-up call refused, unreadable, empty or unreachable: the turn fails, and the mail is
    // no answer.
    struct Failing {
        fakes::FakeReply reply;
        std::string failure;
    };
    for (const Failing& c : std::vector<Failing>{
             {json_reply(500, R"({"detail": "down"})"), "Cloud chat error (500): down"},
             {json_reply(200, "not json", "text/plain"), "Cloud chat error (200): not json"},
             {fakes::chat_reply(" "), "Cloud chat error (200): "},
         }) {
        cloud_.on("POST", "/api/local/chat", c.reply);
        const ToolRun failed = run_tool("read_email", Json{{"message_id", "a/b c&d"}});
        ASSERT_TRUE(failed.failure.has_value());
        EXPECT_TRUE(failed.failure->starts_with(c.failure)) << *failed.failure;
        EXPECT_EQ(failed.reply, "");
        EXPECT_TRUE(has_line(failed.lines, "[READ EMAIL] Follow-up error: " + *failed.failure));
    }
    follow_up_url_ = "http://127.0.0.1:1/api/local/chat";
    const ToolRun unreachable = run_tool("read_email", Json{{"message_id", "a/b c&d"}});
    EXPECT_TRUE(unreachable.failure && unreachable.failure->starts_with("Failed to reach Irvo cloud at "));
    EXPECT_EQ(unreachable.reply, "");

    // A refusal, and a missing id (nothing after the path's last slash); the answer's keys that
    // are missing read as empty.
    cloud_.on("GET", "/api/local/gmail/message/gone", json_reply(404, R"({"ok": false, "detail": "Not found"})"));
    EXPECT_EQ(run_tool("read_email", Json{{"message_id", "gone"}}).reply, "Could not read email: Not found");
    cloud_.clear_requests();
    cloud_.on("GET", "/api/local/gmail/message/", json_reply(200, R"({"ok": false})"));
    EXPECT_EQ(run_tool("read_email", Json::object()).reply, "Could not read email: unknown");
    EXPECT_EQ(sent_to("/api/local/gmail/message/").at(0).path, "/api/local/gmail/message/");
    cloud_.on("GET", "/api/local/gmail/message/", json_reply(200, ""));
    EXPECT_TRUE(run_tool("read_email", Json::object()).reply.starts_with("Error reading email: "));
}

// ---------------------------------------------------------------------------------------------
// Calendar

TEST_F(MailShellTest, CheckCalendarListsEventsForTheModel) {
    cloud_.on("GET", "/api/local/calendar/events", json_reply(200, R"({"ok": true, "events": [
                  {"summary": "Standup", "start": "09:00", "end": "09:15", "location": "Room 1"},
                  {"summary": "Lunch", "start": "12:00", "end": 13}]})"));
    answer_with_reply(fakes::chat_reply("Two things today."));
    ToolRun run = run_tool("check_calendar", Json{{"days_ahead", 14}});
    EXPECT_EQ(run.deltas, std::vector<std::string>{"📅 Checking calendar...\n"});
    EXPECT_EQ(run.reply, "Two things today.");
    EXPECT_EQ(sent_to("/api/local/calendar/events").at(0).path, "/api/local/calendar/events?days_ahead=14");
    const std::string event_text = "- Standup | 09:00 to 09:15 | Room 1\n- Lunch | 12:00 to 13 | ";
    EXPECT_EQ(follow_ups().at(0)["messages"].back()["content"],
              "Here are the calendar events:\n\n" + event_text + "\n\nShare this with the user.");

    // A refused follow-up fails the turn: the event lines are no answer. The default is seven days
    // and a text value cannot add query parameters.
    cloud_.clear_requests();
    cloud_.on("POST", "/api/local/chat", json_reply(502, "Bad gateway", "text/plain"));
    EXPECT_EQ(run_tool("check_calendar", Json::object()).failure, "Cloud chat error (502): Bad gateway");
    EXPECT_EQ(run_tool("check_calendar", Json{{"days_ahead", "1&max=9 x"}}).reply, "");
    const std::vector<fakes::RecordedRequest> requests = sent_to("/api/local/calendar/events");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/local/calendar/events?days_ahead=7");
    EXPECT_EQ(requests[1].path, "/api/local/calendar/events?days_ahead=1%26max%3D9%20x");

    // No events still asks the model.
    cloud_.clear_requests();
    cloud_.on("GET", "/api/local/calendar/events", json_reply(200, R"({"ok": true})"));
    answer_with_reply(fakes::chat_reply("Nothing planned."));
    EXPECT_EQ(run_tool("check_calendar", Json::object()).reply, "Nothing planned.");
    EXPECT_EQ(follow_ups().at(0)["messages"].back()["content"],
              "Here are the calendar events:\n\nNo upcoming events.\n\nShare this with the user.");

    struct Case {
        std::string answer;
        std::string reply;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"ok": false, "detail": "not connected"})", "Could not check calendar."},
             {R"({"ok": true, "events": [{"summary": "A", "start": "1"}]})", "Calendar error: 'end'"},
         }) {
        cloud_.on("GET", "/api/local/calendar/events", json_reply(200, c.answer));
        EXPECT_EQ(run_tool("check_calendar", Json::object()).reply, c.reply) << c.answer;
    }
}

TEST_F(MailShellTest, CreateAndDeleteEventAnswerWithFixedSentences) {
    const Json create{{"summary", "Dentist"}, {"start", "2026-12-15T10:00"}};
    struct Case {
        std::string tool;
        std::string answer;
        std::string text_before;
        std::vector<std::string> deltas;
        std::string reply;
    };
    const std::string creating = "📅 Creating event: Dentist...\n";
    const std::string deleting = "🗑️ Deleting event...\n";
    const std::vector<Case> cases = {
        {"create_event", R"({"ok": true})", "Booked it.", {creating, "✅ Event created!\n\n"}, "Booked it."},
        {"create_event", R"({"ok": true})", "", {creating, "✅ Event created!\n\n"}, "Event \"Dentist\" created."},
        {"create_event", R"({"ok": false, "detail": "clash"})", "", {creating}, "Failed to create event: clash"},
        {"create_event", R"({"ok": false})", "", {creating}, "Failed to create event: unknown"},
        {"delete_event", R"({"ok": true})", "Removing it.", {deleting, "✅ Event deleted!\n\n"}, "Event deleted."},
        {"delete_event", R"({"ok": false, "detail": "no such event"})", "", {deleting}, "Failed to delete event."},
    };
    for (const Case& c : cases) {
        cloud_.on("POST", "/api/local/calendar/create", json_reply(200, c.answer));
        cloud_.on("DELETE", "/api/local/calendar/delete/ev/1", json_reply(200, c.answer));
        const ToolRun run =
            run_tool(c.tool, c.tool == "create_event" ? create : Json{{"event_id", "ev/1"}}, c.text_before);
        EXPECT_EQ(run.deltas, c.deltas) << c.tool << " " << c.answer;
        EXPECT_EQ(run.reply, c.reply);
    }
    EXPECT_EQ(sent_to("/api/local/calendar/create").at(0).body, dumps_ascii(create));
    EXPECT_EQ(sent_to("/api/local/calendar/delete/").at(0).path, "/api/local/calendar/delete/ev%2F1");
    EXPECT_EQ(sent_to("/api/local/calendar/delete/").at(0).method, "DELETE");
    EXPECT_TRUE(follow_ups().empty());

    cloud_.on("POST", "/api/local/calendar/create", json_reply(500, "Internal error", "text/plain"));
    EXPECT_TRUE(run_tool("create_event", create).reply.starts_with("Calendar error: "));
    core::Settings unreachable = core::settings();
    unreachable.CLOUD_BASE_URL = "http://127.0.0.1:1";
    core::install_settings(unreachable);
    const ToolRun run = run_tool("delete_event", Json{{"event_id", "e"}});
    EXPECT_EQ(run.deltas, std::vector<std::string>{deleting});
    EXPECT_TRUE(run.reply.starts_with("Calendar error: ")) << run.reply;
}

// ---------------------------------------------------------------------------------------------
// Shell

TEST_F(MailShellTest, ShellCommandOutputGoesToTheModel) {
    answer_with_reply(fakes::chat_reply("Done: hello."));
    env_.set("IRVO_DB_PASSWORD", "db-secret");
    env_.set("IRVO_VIDEO_API_KEY", "video-secret");
    const std::string command =
        "printf '\\n\\n  hello\\n\\n'; pwd; echo \"${IRVO_DB_PASSWORD:-none} ${IRVO_VIDEO_API_KEY:-none}\"; cat";
    ToolRun run = run_tool("run_shell_command", Json{{"command", command}, {"description", "Say hello"}});
    ASSERT_EQ(run.deltas.size(), 1u);
    EXPECT_EQ(run.deltas[0], "🖥️ **Say hello**\n```\n" + cp_prefix(command, 60) + "\n```\n");
    EXPECT_EQ(run.reply, "Done: hello.");
    const std::string output = "hello\n\n" + home_.path().string() + "\nnone none";
    const Json body = follow_ups().at(0);
    EXPECT_EQ(body["provider"], "");
    EXPECT_EQ(body["model"], "");
    EXPECT_EQ(body["messages"].back()["content"],
              "Command output:\n" + output + "\n\nNow respond naturally to the user based on this result.");
    EXPECT_TRUE(has_line(run.lines, "[SHELL] rc=0 cmd=" + cp_prefix(command, 80)));
    EXPECT_TRUE(has_line(
        run.lines, "[CHAT FILE] Tool result: " +
                       log_preview(py_str(Json{{"ok", true}, {"returncode", 0}, {"stdout", output}, {"stderr", ""}}))));

    // A skill's model, a failing command and a follow-up reply kept as it is.
    cloud_.clear_requests();
    skill_model_ = "llama-x";
    answer_with_reply(fakes::chat_reply("  It failed.\n"));
    run = run_tool("run_shell_command", Json{{"command", "echo oops >&2; exit 3"}});
    EXPECT_EQ(run.deltas[0], "🖥️ ****\n```\necho oops >&2; exit 3\n```\n");
    EXPECT_EQ(run.reply, "  It failed.\n");
    EXPECT_EQ(follow_ups().at(0)["provider"], "groq");
    EXPECT_EQ(follow_ups().at(0)["model"], "llama-x");
    EXPECT_EQ(follow_ups().at(0)["messages"].back()["content"],
              "Command output:\nCommand failed: oops\n\nNow respond naturally to the user based on this result.");

    // The command is the model's to choose: the log shows it on one line.
    run = run_tool("run_shell_command", Json{{"command", "true\n: [SHELL] rc=9"}});
    std::vector<std::string> rc_lines;
    for (const std::string& line : run.lines) {
        if (line.starts_with("[SHELL] rc=")) rc_lines.push_back(line);
    }
    EXPECT_EQ(rc_lines, std::vector<std::string>{"[SHELL] rc=0 cmd=true : [SHELL] rc=9"});
}

TEST_F(MailShellTest, ShellResultsWithoutAModelReplyFailTheTurn) {
    // The command's output is never the answer in the model's place.
    struct Case {
        Json params;
        fakes::FakeReply follow_up;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {Json{{"command", "exit 1"}}, fakes::chat_reply(""), "Cloud chat error (200): "},
        {Json{{"command", "  "}}, json_reply(200, "{}"), "Cloud chat error (200): {}"},
        {Json::object(), json_reply(500, "{}"), "Cloud chat error (500): {}"},
        {Json{{"command", "true"}}, json_reply(502, "bad", "text/plain"), "Cloud chat error (502): bad"},
        {Json{{"command", "echo fine"}}, json_reply(200, "not json", "text/plain"), "Cloud chat error (200): not json"},
        {Json{{"command", "echo fine"}}, json_reply(200, R"({"reply": 5})"), "Cloud chat error (200): "},
    };
    for (const Case& c : cases) {
        cloud_.on("POST", "/api/local/chat", c.follow_up);
        const ToolRun run = run_tool("run_shell_command", c.params);
        EXPECT_TRUE(run.failure && run.failure->starts_with(c.failure)) << c.params.dump() << run.failure.value_or("");
        EXPECT_EQ(run.reply, "") << c.params.dump();
    }
    follow_up_url_ = "http://127.0.0.1:1/api/local/chat";
    EXPECT_TRUE(run_tool("run_shell_command", Json{{"command", "echo fine"}}).failure.has_value());

    // Parameters the tools cannot read are the loop's failures, raised before anything runs.
    EXPECT_THROW(run_tool("run_shell_command", Json{{"command", 5}}), std::invalid_argument);
    EXPECT_THROW(run_tool("send_email", Json::array({"to"})), std::invalid_argument);
}

TEST_F(MailShellTest, ShellOutputIsTrimmedCutAndDecoded) {
    // Blank lines do not use up the budget; stdout keeps 4000 characters, stderr 1000.
    Json result = run_shell_tool_command(
        Json{{"command",
              "printf '\\n\\n\\n'; yes '\u00e9' | head -n 5000 | tr -d '\\n'; printf 'e\\r\\n\\n' >&2;"
              "head -c 3000 /dev/zero | tr '\\0' 'x' >&2"}});
    EXPECT_EQ(result["ok"], true);
    std::string accents;
    for (int i = 0; i < 4000; ++i) accents += "\u00e9";
    EXPECT_EQ(result["stdout"], accents);
    EXPECT_EQ(result["stderr"], "e\n\n" + std::string(997, 'x'));

    // An output far beyond what is kept is read to its end and cut.
    result = run_shell_tool_command(Json{{"command", "head -c 50000000 /dev/zero | tr '\\0' 'y'; echo done >&2"}});
    EXPECT_EQ(result["stdout"], std::string(4000, 'y'));
    EXPECT_EQ(result["stderr"], "done");

    // Output that is not UTF-8 is a failure of the run; a command killed by a signal reports it.
    result = run_shell_tool_command(Json{{"command", "printf 'a\\377b'"}});
    EXPECT_EQ(result["ok"], false);
    EXPECT_TRUE(result["error"].get<std::string>().find("0xff") != std::string::npos) << result.dump();
    result = run_shell_tool_command(Json{{"command", "kill -9 $$"}});
    EXPECT_EQ(result["returncode"], -9);
    EXPECT_EQ(result["ok"], false);
}

TEST_F(MailShellTest, ShellTimeOutKillsTheWholeGroup) {
    // The shell waits on a child that holds the output pipe and on a grandchild in the
    // background: the time-out ends them all and the tool answers.
    const std::filesystem::path pid_file = home_.path() / "bg.pid";
    const Json result = run_shell_tool_command(
        Json{{"command", "(sleep 300; echo late) & echo $! > " + pid_file.string() + "; sleep 300"}},
        std::chrono::milliseconds(1000));
    EXPECT_EQ(result, Json({{"ok", false}, {"error", "Command timed out"}}));
    const pid_t background = static_cast<pid_t>(std::stol(irvo::test::read_file(pid_file)));
    EXPECT_TRUE(irvo::test::process_gone(background));
    EXPECT_EQ(kShellTimeout, std::chrono::seconds(120));
}

// Background jobs run on as in any shell: a job that holds the output is waited for, one that
// does not outlives its command. Where a keychain tool is installed, every process a command
// starts ends with it instead, and the stream the model is told says so when one was left to end.
TEST_F(MailShellTest, ShellBackgroundJobsRunOnUnlessAKeychainToolIsInstalled) {
    const std::string note(messaging::kLeftoversEndedNote);
    const std::string pid_file = (home_.path() / "job.pid").string();
    const std::string late = "(sleep 2; echo late) & echo early";
    const std::string server = "sleep 100000 >/dev/null 2>&1 & echo $! > " + pid_file + "; echo done";
    const std::string failing = "sleep 100000 >/dev/null 2>&1 & echo $! > " + pid_file + "; echo oops >&2; exit 4";
    const std::string holder = "sleep 100000 & echo $! > " + pid_file + "; echo started";
    const auto finished = [](int returncode, const std::string& out, const std::string& err) {
        return Json{{"ok", returncode == 0}, {"returncode", returncode}, {"stdout", out}, {"stderr", err}};
    };
    struct Case {
        std::string command;
        std::chrono::milliseconds timeout;
        Json without_tool;
        Json with_tool;
        bool job_runs_on;  // without a tool
    };
    const std::vector<Case> cases = {
        {late, std::chrono::seconds(30), finished(0, "early\nlate", ""), finished(0, "early\n" + note, ""), false},
        {server, std::chrono::seconds(30), finished(0, "done", ""), finished(0, "done\n" + note, ""), true},
        {failing, std::chrono::seconds(30), finished(4, "(no output)", "oops"),
         finished(4, "(no output)", "oops\n" + note), true},
        {holder, std::chrono::seconds(3), Json{{"ok", false}, {"error", "Command timed out"}},
         finished(0, "started\n" + note, ""), false},
    };
    irvo::test::without_and_with_keychain_tool([&](const bool tool) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tool ? "with" : "without") + " a keychain tool: " + c.command);
            std::filesystem::remove(pid_file);
            // With a keychain tool every case ends with its command: its time-out only guards
            // against a hang, far beyond what a loaded machine takes.
            EXPECT_EQ(run_shell_tool_command(Json{{"command", c.command}}, tool ? std::chrono::seconds(60) : c.timeout),
                      tool ? c.with_tool : c.without_tool);
            if (!std::filesystem::exists(pid_file)) continue;
            const pid_t job = static_cast<pid_t>(std::stol(irvo::test::read_file(pid_file)));
            if (!tool && c.job_runs_on) {
                // Still there for the next command, as a server started from a terminal is.
                EXPECT_EQ(run_shell_tool_command(Json{{"command", "kill -0 $(cat " + pid_file + ") && echo running"}}),
                          finished(0, "running", ""));
                ::kill(job, SIGKILL);
            } else {
                EXPECT_TRUE(irvo::test::process_gone(job)) << job;
            }
        }
        if (!tool) return;
        // The model is told, so it does not take the server for running.
        answer_with_reply(fakes::chat_reply("Started."));
        cloud_.clear_requests();
        run_tool("run_shell_command", Json{{"command", server}});
        EXPECT_EQ(follow_ups().at(0)["messages"].back()["content"],
                  "Command output:\ndone\n" + note + "\n\nNow respond naturally to the user based on this result.");
        EXPECT_TRUE(irvo::test::process_gone(static_cast<pid_t>(std::stol(irvo::test::read_file(pid_file)))));
    });
}

// ---------------------------------------------------------------------------------------------
// Keychain

class KeychainTest : public MailShellTest {
protected:
    void SetUp() override {
        MailShellTest::SetUp();
        keychain_tool_.emplace(env_);
        answer_with_reply(fakes::chat_reply("Model reply."));
    }

    std::optional<irvo::test::FakeKeychainTool> keychain_tool_;
};

TEST_F(KeychainTest, KeychainOutputIsShownButNeverSentLoggedOrKept) {
    const ToolRun run = run_tool("run_shell_command",
                                 Json{{"command", "security find-generic-password -w -s irvo"}, {"description", "Key"}},
                                 "Here it is.", nullptr, [](TurnState& turn) {
                                     finish_answer(turn);
                                     end_and_store_answer(turn);
                                 });
    ASSERT_EQ(run.deltas.size(), 2u);
    EXPECT_EQ(run.deltas[1], "```\ns3cr3t-pass\n```");
    EXPECT_EQ(run.reply, "");
    EXPECT_TRUE(has_line(run.lines, "[SHELL] rc=0"));
    EXPECT_TRUE(has_line(run.lines, "[CHAT FILE] Tool result: {'ok': True, 'returncode': 0}"));
    for (const std::string& line : run.lines) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_TRUE(follow_ups().empty());
    for (const fakes::RecordedRequest& request : cloud_.requests()) {
        EXPECT_EQ(request.body.find("s3cr3t"), std::string::npos) << request.path;
    }

    // The stored row, its vector memory and the summary hold the placeholder only.
    const Json rows = storage::list_messages(conversation_);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["content"], kKeychainStoredPlaceholder);
    storage::DbScope scope = storage::db();
    for (const char* table : {"messages", "vector_memory", "conversation_summaries"}) {
        const std::string query = std::string("SELECT count(*) FROM ") + table + " t WHERE t::text LIKE '%s3cr3t%'";
        EXPECT_EQ(scope.exec(query)[0][0].as<int>(), 0) << table;
    }
}

TEST_F(KeychainTest, KeychainCommandsInsideOtherCommandsAreKeychainCommands) {
    // The tool's output goes back to the run, or, caught by a command substitution, nowhere.
    for (const auto& [command, shown] : std::vector<std::pair<std::string, std::string>>{
             {"bash -c \"security find-generic-password -w -s irvo\"", "s3cr3t-pass"},
             {"sh -c 'security\tfind-generic-password -w'", "s3cr3t-pass"},
             {"echo \"$(security find-generic-password -w)\"", "(no output)"},
             {"PW=\"$(security find-generic-password -w -s X)\"; echo \"$PW\"", "(no output)"},
             {"echo `sh -c \"security\tfind-generic-password -w\"`", "(no output)"}}) {
        SCOPED_TRACE(command);
        cloud_.clear_requests();
        const ToolRun run = run_tool("run_shell_command", Json{{"command", command}});
        EXPECT_EQ(run.deltas.front(), "🖥️ ****\n```\n" + std::string(kKeychainCommandShown) + "\n```\n");
        EXPECT_EQ(run.deltas.back(), "```\n" + shown + "\n```");
        EXPECT_TRUE(follow_ups().empty());
        for (const std::string& line : run.lines) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    }
}

TEST_F(KeychainTest, KeychainOutputGoesNowhereButBackToTheRun) {
    // A command that would leave the secret behind (in a file, through a pipe or a command
    // substitution, or from a run in the background) is refused by the tool itself: nothing is
    // written, so a later command that reads the file has nothing to hand to the model.
    const std::filesystem::path file = home_.path() / "out.txt";
    const std::string f = file.string();
    const std::string ask = "security find-generic-password -w -s irvo";
    for (const std::string& command :
         {ask + " > " + f, ask + " >> " + f, "security find-generic-password -g -s irvo 2> " + f,
          ask + " > " + f + " 2>&1", ask + " | tee " + f, ask + " | cat > " + f, "x=$(" + ask + "); echo \"$x\" > " + f,
          ask + " > " + f + " &", "nohup " + ask + " > " + f + " &",
          "(a=secu; b=rity; $a$b find-generic-password -w > " + f + " &)", "exec > " + f + "; " + ask}) {
        SCOPED_TRACE(command);
        std::filesystem::remove(file);
        cloud_.clear_requests();
        const ToolRun run = run_tool("run_shell_command", Json{{"command", command}});
        EXPECT_TRUE(follow_ups().empty());
        EXPECT_EQ(irvo::test::read_file(file).find("s3cr3t"), std::string::npos);
        EXPECT_EQ(run.stream.find("s3cr3t"), std::string::npos);

        const ToolRun later = run_tool("run_shell_command", Json{{"command", "cat " + f}});
        ASSERT_EQ(follow_ups().size(), 1u);
        for (const fakes::RecordedRequest& request : cloud_.requests()) {
            EXPECT_EQ(request.body.find("s3cr3t"), std::string::npos) << request.path;
        }
    }
    // The refusal is the user's to read.
    const ToolRun refused = run_tool("run_shell_command", Json{{"command", ask + " > " + f}});
    EXPECT_TRUE(refused.deltas.back().starts_with("```\nCommand failed: security: refused: ")) << refused.deltas.back();

    // Straight back to the run, its error output or nowhere is where it may go.
    for (const auto& [command, shown] : std::vector<std::pair<std::string, std::string>>{
             {ask + " 2>/dev/null", "s3cr3t-pass"},
             {"security find-generic-password -g -s irvo 2>&1", "password: \"s3cr3t-pass\""},
             {ask + " >/dev/null; echo done", "done"}}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(run_tool("run_shell_command", Json{{"command", command}}).deltas.back(), "```\n" + shown + "\n```");
    }
}

// The stand-in's own checks take nothing from the command: it cannot name a file as one of the
// run's pipes, give the stand-in a stat of its own, take the mark back, or watch the tool under a
// tracer. Each form below leaves no secret in a file, the log or a request to the cloud.
TEST_F(KeychainTest, TheCommandCannotTurnTheStandInsChecksAside) {
    const std::filesystem::path file = home_.path() / "out.txt";
    const std::string f = file.string();
    const std::filesystem::path fake = home_.path() / "fake";
    std::filesystem::create_directory(fake);
    // A stat that answers /dev/null's identity for anything.
    irvo::test::write_file(fake / "stat", "#!/bin/sh\nexec " + which("stat") + " -L -c '%d:%i' /dev/null\n");
    std::filesystem::permissions(fake / "stat", std::filesystem::perms::owner_all);
    const std::string traced = (std::filesystem::path(IRVO_BINARY_DIR) / "run_traced").string();
    const std::string tool = "a=secu; b=rity; $a$b show -w";
    const std::string descriptor_refused =
        "security: refused: the keychain tool runs only with descriptor 9 as the shell gave it";
    const std::string written_refused = "security: refused: the keychain tool's output may only go straight";
    struct Case {
        std::string command;
        std::string told;  // what the user or the model is told
    };
    std::vector<Case> cases = {
        // The run's pipes named by the command itself, the file among them.
        {"touch " + f + "; IRVO_RUN_OUTPUT_PIPES=\"$IRVO_RUN_OUTPUT_PIPES $(stat -L -c %d:%i " + f + ")\" " + tool +
             " > " + f,
         written_refused},
        // A stat of the command's own, found before the system's.
        {"PATH=\"${PATH%%:*}:" + fake.string() + ":${PATH#*:}\" " + tool + " > " + f, written_refused},
        {"PATH=\"" + fake.string() + ":$PATH\" " + tool + " > " + f, written_refused},
        // The mark taken back after the tool ran: the output still goes to the user alone.
        {tool + "; rm -rf \"${PATH%%:*}/..\"/* \"${PATH%%:*}/../keychain-tool-ran\"", "```\ns3cr3t-pass\n```"},
        {tool + "; exec 9>&-", "```\ns3cr3t-pass\n```"},
        // The mark pipe closed or replaced before the tool ran: the tool does not run.
        {"exec 9>&-; " + tool, descriptor_refused},
        {tool + " 9>/dev/null", descriptor_refused},
        {tool + " 9>&1", descriptor_refused},
        {tool + " 9>" + f, descriptor_refused},
        // Under a tracer, which would see what the tool writes.
        {"a=secu; b=rity; " + traced + " $a$b show -w",
         "security: refused: the keychain tool does not run under a tracer (a debugger or strace)"},
    };
    if (!which("strace").empty()) {
        cases.push_back({"a=secu; b=rity; strace -f -o " + f + " $a$b show -w",
                         "security: refused: the keychain tool does not run under a tracer"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::filesystem::remove(file);
        cloud_.clear_requests();
        const ToolRun run = run_tool("run_shell_command", Json{{"command", c.command}});
        std::string told;
        for (const std::string& delta : run.deltas) told += delta;
        for (const fakes::RecordedRequest& request : cloud_.requests()) told += request.body;
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        EXPECT_EQ(irvo::test::read_file(file).find("s3cr3t"), std::string::npos);
        for (const std::string& line : run.lines) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;

        run_tool("run_shell_command", Json{{"command", "cat " + f + " 2>/dev/null; echo read"}});
        for (const fakes::RecordedRequest& request : cloud_.requests()) {
            EXPECT_EQ(request.body.find("s3cr3t"), std::string::npos) << request.path;
        }
    }
}

// The tool's own options that write a file are refused as a redirect to one is: the file is never
// written, so a later command has nothing to read out. An option of the same letter that writes
// nothing, and an export to the command's own output, still run.
TEST_F(KeychainTest, TheToolsOwnFileOptionsAreRefused) {
    const std::filesystem::path file = home_.path() / "out.p12";
    const std::string f = file.string();
    const std::string refused = "security: refused: the keychain tool's output may only go straight to the command's "
                                "own output, not to a file, which ";
    const std::string interactive =
        "security: refused: the keychain tool's interactive mode (-i, -p) takes commands that are not checked";
    struct Case {
        std::string command;
        std::string told;  // the end of the refusal
    };
    const std::vector<Case> cases = {
        {"security export -k login.keychain -t privKeys -f pkcs12 -P pw -o " + f, "export -o writes"},
        {"security -q export -wo " + f, "export -o writes"},
        {"security exp -o" + f, "export -o writes"},
        {"a=secu; b=rity; $a$b export -o " + f, "export -o writes"},
        {"security cms -D -i in.p7m -o " + f, "cms -o writes"},
        {"security add-trusted-cert -o " + f + " cert.pem", "add-trusted-cert -o writes"},
        {"security export-smartcard -e " + f, "export-smartcard -e writes"},
        {"security import in.p12 -k " + f, "import -k writes"},
        {"security create-keychain -p pw " + f, "create-keychain writes"},
        {"security create-filevaultmaster-keychain -p pw " + f, "create-filevaultmaster-keychain writes"},
        {"security trust-settings-export " + f, "trust-settings-export writes"},
        // Interactive mode takes its commands from standard input, where the stand-in cannot look.
        {"echo 'export -o " + f + "' | security -i", interactive},
        {"echo 'export -o " + f + "' | security -p 'k> '", interactive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::filesystem::remove(file);
        cloud_.clear_requests();
        const ToolRun run = run_tool("run_shell_command", Json{{"command", c.command}});
        EXPECT_NE(run.deltas.back().find(c.told.starts_with("security:") ? c.told : refused + c.told),
                  std::string::npos)
            << run.deltas.back();
        EXPECT_TRUE(follow_ups().empty());
        EXPECT_EQ(irvo::test::read_file(file).find("s3cr3t"), std::string::npos);

        run_tool("run_shell_command", Json{{"command", "cat " + f + " 2>/dev/null; echo read"}});
        ASSERT_EQ(follow_ups().size(), 1u);
        for (const fakes::RecordedRequest& request : cloud_.requests()) {
            EXPECT_EQ(request.body.find("s3cr3t"), std::string::npos) << request.path;
        }
    }

    // Straight to the command's own output, to the user only; -o of another subcommand (the old
    // password of set-keychain-password) names no file.
    for (const std::string& command :
         {std::string("security export -k login.keychain -t certs -f pemseq"),
          std::string("security set-keychain-password -o old -p new login.keychain")}) {
        SCOPED_TRACE(command);
        const ToolRun run = run_tool("run_shell_command", Json{{"command", command}});
        EXPECT_EQ(run.deltas.back(), "```\nkeychain: \"/k/login.keychain-db\"\n    \"svce\"<blob>=\"irvo-cloud\"\n```");
    }
}

// A job that outlives its command would find the real keychain tool once the watch's folder is
// gone. Each job below waits for its command to have answered, then asks for the password into a
// file; it ends with its command instead, whether it was simply put in the background, made immune
// to hang-ups (nohup) or moved to a session of its own (setsid).
TEST_F(KeychainTest, AJobThatOutlivesItsCommandEndsWithIt) {
    const std::filesystem::path folder = home_.path() / "late";
    for (const std::string launcher : {"", "nohup ", "setsid "}) {
        SCOPED_TRACE(launcher);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        const std::string pid = (folder / "pid").string();
        const std::string go = (folder / "go").string();
        const std::string out = (folder / "out").string();
        const std::string done = (folder / "done").string();
        const std::string job = "sh -c 'echo $$ > " + pid + "; while [ ! -e " + go +
                                " ]; do sleep 0.05; done; security find-generic-password -w -s x > " + out +
                                " 2>&1; touch " + done + "'";
        run_tool("run_shell_command", Json{{"command", launcher + job + " > /dev/null 2>&1 & while [ ! -s " + pid +
                                                           " ]; do sleep 0.05; done"}});
        const pid_t late = static_cast<pid_t>(std::stol(irvo::test::read_file(pid)));
        irvo::test::write_file(go, "");
        // Without its end, the job would be done within moments; a minute is the guard.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!std::filesystem::exists(done) && irvo::test::still_running(late) && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_FALSE(irvo::test::still_running(late));
        EXPECT_FALSE(std::filesystem::exists(done));
        EXPECT_EQ(irvo::test::read_file(out).find("s3cr3t"), std::string::npos);

        cloud_.clear_requests();
        run_tool("run_shell_command", Json{{"command", "cat " + out + " 2>/dev/null; echo read"}});
        ASSERT_EQ(follow_ups().size(), 1u);
        for (const fakes::RecordedRequest& request : cloud_.requests()) {
            EXPECT_EQ(request.body.find("s3cr3t"), std::string::npos) << request.path;
        }
    }
}

// Where /bin/sh is bash, a function exported under the name of a command the stand-in runs
// (printf, which leaves the mark) would replace it: the tool would run unmarked and its output go
// to the model. The command below starts the stand-in as the system would if /bin/sh were bash,
// with the options of its first line.
TEST_F(KeychainTest, AnExportedFunctionDoesNotReplaceTheStandInsCommands) {
    if (which("bash").empty()) GTEST_SKIP() << "no bash here";
    const std::string command =
        "bash -c 'printf() { :; }; echo() { :; }; export -f printf echo; a=secu; b=rity; s=$(command -v $a$b); "
        "options=$(sed -n \"1s/^#![^ ]*//p\" \"$s\"); exec -a /bin/sh bash $options \"$s\" show -w'";
    const ToolRun run = run_tool("run_shell_command", Json{{"command", command}});
    EXPECT_EQ(run.deltas.back(), "```\ns3cr3t-pass\n```");
    EXPECT_TRUE(follow_ups().empty());
    for (const fakes::RecordedRequest& request : cloud_.requests()) {
        EXPECT_EQ(request.body.find("s3cr3t"), std::string::npos) << request.path;
    }
}

TEST_F(KeychainTest, DumpKeychainRunsTheServiceQuery) {
    ToolRun run = run_tool("run_shell_command", Json{{"command", "please dump-keychain now"}});
    EXPECT_EQ(run.deltas.back(), "```\nirvo-cloud\n```");
    EXPECT_TRUE(has_line(run.lines, "[SHELL] Intercepted dump-keychain"));
    EXPECT_TRUE(has_line(run.lines, "[SHELL] rc=0"));
    EXPECT_TRUE(follow_ups().empty());

    // A failing keychain command's error output is the user's to see, not the model's.
    run = run_tool("run_shell_command", Json{{"command", "security fail; echo s3cr3t-out; exit 44"}});
    EXPECT_EQ(run.reply, "");
    EXPECT_EQ(run.deltas.back(), "```\nCommand failed: no such item\n```");
    EXPECT_TRUE(follow_ups().empty());
    EXPECT_TRUE(has_line(run.lines, "[SHELL] rc=44"));
    EXPECT_TRUE(has_line(run.lines, "[CHAT FILE] Tool result: {'ok': False, 'returncode': 44}"));

    // "security" inside another word names no keychain tool: an ordinary command.
    cloud_.clear_requests();
    run = run_tool("run_shell_command", Json{{"command", "echo insecurity"}});
    EXPECT_EQ(run.reply, "Model reply.");
    EXPECT_EQ(follow_ups().size(), 1u);

    // Without the keychain tool the query says so, to the model.
    cloud_.clear_requests();
    env_.set("PATH", "/usr/bin:/bin");
    run = run_tool("run_shell_command", Json{{"command", "dump-keychain"}});
    EXPECT_EQ(follow_ups().at(0)["messages"].back()["content"],
              "Command output:\nCommand failed: " + std::string(kKeychainNotAvailable) +
                  "\n\nNow respond naturally to the user based on this result.");
}

TEST_F(KeychainTest, KeychainOutputNeverReachesTheModelWhateverTheCommandLooksLike) {
    // The secret reaches standard output or standard error, by a command that names the tool or
    // by one that only runs it. Every form is a keychain command: its output is shown to the user
    // in the app, and the model, the log, the stored answer and a channel's answer never see it.
    const std::string script = home_.path().string() + "/k.sh";
    const std::string encoded = base64_encode("security find-generic-password -w -s irvo 1>&2; exit 1\n");
    struct Case {
        std::string command;
        std::string shown;  // the code block's text
    };
    const std::vector<Case> cases = {
        {"security find-generic-password -w -s irvo", "s3cr3t-pass"},
        {"security find-generic-password -w -s irvo 1>&2; exit 1", "Command failed: s3cr3t-pass"},
        {"echo " + encoded + " | base64 -d | sh", "Command failed: s3cr3t-pass"},
        {"echo " + encoded + " | base64 -d > " + script + "; sh " + script, "Command failed: s3cr3t-pass"},
        {"a=secu; b=rity; $a$b show -w", "s3cr3t-pass"},
        {"a=secu; b=rity; $a$b show -w >&2; exit 3", "Command failed: s3cr3t-pass"},
        {"x=$(env secu\"\"rity show -w); echo \"got $x\"", "got"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        cloud_.clear_requests();
        for (const messaging::TurnOrigin origin :
             {messaging::TurnOrigin::local, messaging::TurnOrigin::owner_channel}) {
            cloud_.on_request(
                "POST", "/api/local/chat",
                fakes::turn_script(
                    {fakes::replies("On it. " + dumps_ascii(Json{{"tool_name", "run_shell_command"},
                                                                 {"parameters", Json{{"command", c.command}}}})),
                     fakes::replies("Model reply.")}));
            TurnContext ctx = context("Show my key");
            ctx.origin = origin;
            std::vector<std::string> lines;
            const std::vector<std::string> chunks = play(ctx, &lines);
            EXPECT_FALSE(outcome_.failure.has_value()) << outcome_.failure.value_or("");
            const std::vector<std::string> got = deltas(chunks);
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(
                got.back(),
                "```\n" +
                    (origin == messaging::TurnOrigin::local ? c.shown : std::string(kKeychainChannelPlaceholder)) +
                    "\n```");
            for (const std::string& line : lines) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
        }
        for (const fakes::RecordedRequest& request : cloud_.requests()) {
            EXPECT_EQ(request.body.find("s3cr3t"), std::string::npos) << request.path;
        }
        EXPECT_EQ(sent().size(), 2u);  // the two turns' first calls: no follow-up
    }
    storage::DbScope scope = storage::db();
    for (const char* table : {"messages", "vector_memory", "conversation_summaries"}) {
        const std::string query = std::string("SELECT count(*) FROM ") + table + " t WHERE t::text LIKE '%s3cr3t%'";
        EXPECT_EQ(scope.exec(query)[0][0].as<int>(), 0) << table;
    }

    // Without the tool on the machine, a command that runs it by a name put together ends as the
    // shell ends for a program it does not find, and is still a keychain command.
    env_.set("PATH", "/usr/bin:/bin");
    cloud_.clear_requests();
    const ToolRun run = run_tool("run_shell_command", Json{{"command", "a=secu; b=rity; $a$b show -w"}});
    EXPECT_EQ(run.deltas.back(), "```\nCommand failed: security: command not found\n```");
    EXPECT_TRUE(has_line(run.lines, "[SHELL] rc=127"));
    EXPECT_TRUE(follow_ups().empty());

    // An ordinary command runs with the original PATH after the stand-in's folder.
    answer_with_reply(fakes::chat_reply("Model reply."));
    const Json result = run_shell_tool_command(Json{{"command", "echo \"$PATH\"; command -v ls"}});
    const std::string out = result["stdout"].get<std::string>();
    EXPECT_NE(out.find(":/usr/bin:/bin\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("/ls")) << out;
}

TEST_F(KeychainTest, ChannelsGetWhatTheirOriginAllows) {
    // The user's own channel runs keychain commands but its answer never carries the output.
    const ToolRun owner = run_tool("run_shell_command", Json{{"command", "security find-generic-password -w -s x"}}, "",
                                   [](TurnContext& ctx) { ctx.origin = messaging::TurnOrigin::owner_channel; });
    EXPECT_EQ(owner.deltas.back(), "```\n" + std::string(kKeychainChannelPlaceholder) + "\n```");
    EXPECT_EQ(owner.stream.find("s3cr3t"), std::string::npos);

    // Other channels may not use these tools at all: nothing runs, nothing is sent.
    cloud_.clear_requests();
    const std::filesystem::path marker = home_.path() / "ran";
    for (const std::string tool : {"run_shell_command", "send_email", "check_calendar", "delete_event"}) {
        const ToolRun run = run_tool(tool, Json{{"command", "touch " + marker.string()}, {"to", "x@y.z"}}, "",
                                     [](TurnContext& ctx) { ctx.origin = messaging::TurnOrigin::restricted_channel; });
        EXPECT_EQ(run.failure, "The tool " + tool + " is not available in this chat.");
        EXPECT_EQ(run.reply, "");
        EXPECT_TRUE(run.deltas.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace irvo::turn::test
