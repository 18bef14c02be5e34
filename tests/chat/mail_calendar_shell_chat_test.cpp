/*
 * Runs whole chat turns in which the scripted model asks for a tool, and checks what the user is
 * streamed, what goes to the cloud or the shell, and what is stored. The fixture answers a turn's
 * first model call with the reply given to turn(), and a call that carries a tool's result with
 * the one set by follow_up_with(). A test therefore calls start(), sets conversation_, and sets
 * the follow-up before the turn that needs it. The turns of a test share one conversation, so
 * later requests can carry earlier messages.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tarvel/messaging/messaging.h"
#include "common/env/env.h"
#include "tests/chat/embrix_chat_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/printed_lines.h"

namespace irvo::chat::test {
namespace {

// The deltas of a streamed answer, in order.
std::vector<std::string> stream_deltas(const std::string& body) {
    std::vector<std::string> found;
    for (const std::string& line : irvo::test::split_lines(body)) {
        // Matches only blocks whose first key is "delta", so the closing and error blocks are left
        // out and a refused turn gives an empty list.
        if (!line.starts_with("data: {\"delta\"")) continue;
        // The six characters skipped are "data: ", which leaves the bare JSON object.
        found.push_back(parse_json(std::string_view(line).substr(6)).at("delta").get<std::string>());
    }
    return found;
}

std::string tool_call(const std::string& name, const Json& parameters) {
    return dumps_ascii(Json{{"tool_name", name}, {"parameters", parameters}});
}

// A chat whose model writes a tool call and then, asked again with the tool's result, answers
// with the follow-up reply.
class ToolChat : public EmbrixChat {
protected:
    fakes::FakeReply turn_reply_for(const fakes::RecordedRequest& request) override {
        if (!is_follow_up(request)) return EmbrixChat::turn_reply_for(request);
        std::lock_guard lock(mutex_);
        return follow_up_reply_;
    }

    static bool is_follow_up(const fakes::RecordedRequest& request) {
        const Json messages = parse_json(request.body).at("messages");
        // Looks at the second-last message only: a follow-up ends with the assistant's tool call
        // and then its result. A tool call further back in the history does not count, so a new
        // turn's first call still gets the first reply. The size test comes first because size() -
        // 2 is unsigned and would wrap for a single message.
        return messages.size() >= 2 && messages[messages.size() - 2].value("role", "") == "assistant" &&
               messages[messages.size() - 2].value("content", "").find("tool_name") != std::string::npos;
    }

    void follow_up_with(const std::string& reply) {
        // The reply is set on the test's thread and read where the fake answers requests, hence
        // the lock. It stays in force for later turns until it is replaced.
        std::lock_guard lock(mutex_);
        follow_up_reply_ = fakes::chat_reply(reply);
    }

    // One turn whose model reply is `reply`; answers the streamed body.
    std::string turn(const std::string& reply) {
        answer_with_reply(fakes::chat_reply(reply));
        const StreamReply streamed = chat(Json{{"message", "Please help me"}, {"conversation_id", conversation_}});
        EXPECT_EQ(streamed.status, 200);
        EXPECT_TRUE(streamed.complete);
        return streamed.body;
    }

    std::string last_stored_answer() {
        const Json rows = stored_messages(conversation_);
        // Takes the last row whatever its role: until the answer is stored, that is the user's own
        // message.
        return rows.empty() ? std::string() : rows.back().at("content").get<std::string>();
    }

    std::int64_t conversation_ = 0;
    fakes::FakeReply follow_up_reply_;  // guarded by mutex_
};

TEST_F(ToolChat, MailAndCalendarGoThroughTheCloud) {
    start();
    conversation_ = new_conversation();
    cloud_.on("POST", "/api/local/gmail/send", fakes::json_reply(200, R"({"ok": true})"));
    const Json mail{{"to", "ann@example.com"}, {"subject", "Hi"}, {"body", "See you."}};
    std::string body = turn("Sending it now. " + tool_call("send_email", mail));
    // The prose before the tool call is streamed after the status lines and without its trailing
    // space. Only that prose is stored, not the status lines.
    EXPECT_EQ(stream_deltas(body),
              (std::vector<std::string>{"📧 Sending email to ann@example.com...\n",
                                        "✅ Email sent to ann@example.com!\n\n", "Sending it now."}));
    const std::vector<fakes::RecordedRequest> sent = requests_to("/api/local/gmail/send");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(parse_json(sent[0].body), mail);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(last_stored_answer(), "Sending it now.");

    // The id has a space on purpose: the reply is registered under the plain path, while the
    // request is looked up below as m%201, so the id must be escaped in the URL.
    cloud_.on("GET", "/api/local/gmail/message/m 1",
              fakes::json_reply(200, R"({"ok": true, "from": "Bob", "subject": "Lunch", "body": "At one?"})"));
    follow_up_with("Bob asks about lunch at one.");
    body = turn(tool_call("read_email", Json{{"message_id", "m 1"}}));
    EXPECT_EQ(stream_deltas(body), (std::vector<std::string>{"📖 Reading email...\n", "Bob asks about lunch at one."}));
    EXPECT_EQ(requests_to("/api/local/gmail/message/m%201").size(), 1u);

    cloud_.on("GET", "/api/local/calendar/events",
              fakes::json_reply(200, R"({"ok": true, "events": [{"summary": "Standup", "start": "9", "end": "10"}]})"));
    follow_up_with("Just the standup at nine.");
    body = turn(tool_call("check_calendar", Json{{"days_ahead", 3}}));
    EXPECT_EQ(stream_deltas(body), (std::vector<std::string>{"📅 Checking calendar...\n", "Just the standup at nine."}));
    EXPECT_EQ(requests_to("/api/local/calendar/events?days_ahead=3").size(), 1u);
    // The last model call of the turn is the follow-up, and its last message is the tool's result
    // as the model sees it. The event has nothing for the last column, so the line ends after the
    // bar.
    const Json follow_up = parse_json(turn_calls().back().body);
    EXPECT_EQ(follow_up["messages"].back()["content"],
              "Here are the calendar events:\n\n- Standup | 9 to 10 | \n\nShare this with the user.");

    cloud_.on("POST", "/api/local/calendar/create", fakes::json_reply(200, R"({"ok": true})"));
    // Here the model writes nothing beside the call, so the turn supplies the closing sentence
    // itself.
    body = turn(tool_call("create_event", Json{{"summary", "Dentist"}}));
    EXPECT_EQ(stream_deltas(body), (std::vector<std::string>{"📅 Creating event: Dentist...\n", "✅ Event created!\n\n",
                                                             "Event \"Dentist\" created."}));
    // The HTTP status is 200 and only the body says false, so the failure has to be read from
    // "ok".
    cloud_.on("DELETE", "/api/local/calendar/delete/e1", fakes::json_reply(200, R"({"ok": false})"));
    body = turn(tool_call("delete_event", Json{{"event_id", "e1"}}));
    EXPECT_EQ(stream_deltas(body),
              (std::vector<std::string>{"🗑️ Deleting event...\n", "Failed to delete event."}));
    EXPECT_EQ(last_stored_answer(), "Failed to delete event.");
}

TEST_F(ToolChat, AShellCommandAndItsFollowUp) {
    start();
    conversation_ = new_conversation();
    follow_up_with("Your shell says hello.");
    // $0 tells the two texts apart: the user is shown the command unexpanded, while the model gets
    // the output, in which the shell has put /bin/sh.
    const std::string body =
        turn(tool_call("run_shell_command", Json{{"command", "echo hello from $0"}, {"description", "Greet"}}));
    EXPECT_EQ(stream_deltas(body), (std::vector<std::string>{"🖥️ **Greet**\n```\necho hello from $0\n```\n",
                                                             "Your shell says hello."}));
    const Json follow_up = parse_json(turn_calls().back().body);
    EXPECT_EQ(follow_up["messages"].back()["content"],
              "Command output:\nhello from /bin/sh\n\nNow respond naturally to the user based on this result.");
    EXPECT_EQ(last_stored_answer(), "Your shell says hello.");

    // A turn from a channel that does not speak for the user runs nothing.
    const std::filesystem::path marker = home_.path() / "ran";
    // The command leaves a file behind if it runs, so the marker's absence shows that it was
    // stopped before the shell and not just hidden from the answer.
    answer_with_reply(fakes::chat_reply(tool_call("run_shell_command", Json{{"command", "touch " + marker.string()}})));
    const StreamReply refused =
        post_stream(port_, "/api/chat/stream",
                    dumps_compact(Json{{"message", "Please help me"}, {"conversation_id", conversation_}}), nullptr, 0,
                    std::string(messaging::kTurnOriginHeader) + ": someone else\r\n");
    // The refusal ends the turn as its error: it is no answer, for the user or for a draft.
    EXPECT_TRUE(stream_deltas(refused.body).empty());
    EXPECT_EQ(messaging::stream_failure(refused.body), "The tool run_shell_command is not available in this chat.");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ToolChat, KeychainOutputReachesTheUserOnly) {
    irvo::test::TempFolder bin;
    irvo::test::write_file(bin.path() / "security", "#!/bin/sh\necho 's3cr3t-pass'\n");
    ::chmod((bin.path() / "security").c_str(), 0755);
    // The folder comes first in PATH so that its script is the one found; the usual directories
    // stay behind it for other commands.
    start("general", "sk-test", {{"PATH", bin.path().string() + ":" + env_value("PATH").value_or("/usr/bin:/bin")}});
    conversation_ = new_conversation();
    // A tripwire: if the output were sent back to the model, this sentence would be the last delta
    // and the next check would fail.
    follow_up_with("The model must not be asked.");
    const std::string body =
        turn(tool_call("run_shell_command", Json{{"command", "security find-generic-password -w -s irvo"}}));
    EXPECT_EQ(stream_deltas(body).back(), "```\ns3cr3t-pass\n```");

    // Waits for both rows, the user's message and the note, since the answer may be stored after
    // the stream has ended.
    EXPECT_TRUE(eventually([&] { return stored_messages(conversation_).size() == 2; }));
    EXPECT_EQ(last_stored_answer(), "[Keychain output was shown to the user and is not kept.]");
    for (const fakes::RecordedRequest& request : cloud_.requests()) {
        EXPECT_EQ(request.body.find("s3cr3t"), std::string::npos) << request.path;
    }
    // Waits for the command's own log line first; otherwise the search for the secret could pass
    // merely because nothing had been logged yet.
    EXPECT_TRUE(eventually([&] { return log().find("[SHELL] rc=0") != std::string::npos; })) << log();
    EXPECT_EQ(log().find("s3cr3t"), std::string::npos) << log();
    storage::DbScope scope = storage::db();
    for (const char* table : {"messages", "vector_memory", "conversation_summaries"}) {
        // Casting the row itself to text searches all its columns at once, so the check needs no
        // column names.
        const std::string query = std::string("SELECT count(*) FROM ") + table + " t WHERE t::text LIKE '%s3cr3t%'";
        EXPECT_EQ(scope.exec(query)[0][0].as<int>(), 0) << table;
    }
}

}  // namespace
}  // namespace irvo::chat::test
