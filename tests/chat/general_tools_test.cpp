/*
 * Runs chat turns against embrix with a scripted model whose replies contain tool calls, then
 * checks both sides of the exchange. A test queues one step per expected cloud call. When embrix
 * runs a tool and asks again, the next step gets the new request body, so it can record the tool
 * report or build its reply from it. The client's view comes from the streamed events, and the
 * lasting effects from the file, download and message routes. A script must be set before the chat
 * call that uses it, and captured reports are read after that call returns.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/regex/regex.h"
#include "tests/chat/embrix_chat_fixture.h"
#include "tests/fakes/turn_script.h"

namespace irvo::chat::test {
namespace {

// The real embrix whose cloud answers a turn's calls (its first call and each follow-up) from a
// script, one step per call, each step making the reply from the call's body.
class GeneralTools : public EmbrixChat {
protected:
    using Step = std::function<std::string(const Json& body)>;

    // Answers the turn's calls with these replies in order, each made from the call's body.
    void script(std::vector<Step> steps) {
        // Wraps each text step into a full fake reply. The step is captured by value because the
        // fake calls it during a later turn, when `steps` is gone. The tests call this again
        // between turns and count on the newest script answering the path from then on.
        std::vector<fakes::TurnStep> replies;
        for (auto& step : steps) {
            replies.push_back([step](const Json& body) { return fakes::chat_reply(step(body)); });
        }
        cloud_.on_request("POST", "/api/local/chat", fakes::turn_script(std::move(replies), kSummary, kTitle));
    }

    static Step says(const std::string& reply) {
        // The text is copied into the lambda, since the step runs long after the argument has been
        // destroyed.
        return [reply](const Json&) { return reply; };
    }

    // The message deltas, file events and end of a stream, in order.
    static std::vector<Json> events(const StreamReply& reply) {
        std::vector<Json> found;
        // Matches an event whose data sits on one line and ends with a blank line. Events with
        // other names are skipped, so the indexes the tests use count message and file events
        // alone.
        static const Regex kEvent(R"(event: (message|file)\ndata: (.*)\n\n)");
        for (const Match& match : kEvent.find_iter(reply.body)) {
            Json data = parse_json(match.str(2));
            // File events get a wrapper so that they can't be mistaken for message events in the
            // same list: data {"files": [...]} becomes {"file": {"files": [...]}}.
            if (match.str(1) == "file") data = Json{{"file", data}};
            found.push_back(data);
        }
        return found;
    }

    // The last user message of a cloud call.
    static std::string tool_report(const Json& body) {
        // In a follow-up call the report is the last entry of the list. In a turn's first call the
        // last entry is no report, which is why first steps don't use this.
        return body.at("messages").back().at("content").get<std::string>();
    }
};

TEST_F(GeneralTools, AProjectChatsModelWritesListsSearchesAndReadsProjectFiles) {
    start();
    const http_test::Reply project =
        http_test::call(port_, "POST", "/api/projects", dumps_compact(Json{{"name", "Plans"}}));
    ASSERT_EQ(project.status, 200) << project.body;
    const std::int64_t project_id = project.json().at("project").at("id").get<std::int64_t>();
    // The project id ties the conversation to the project. The list and search calls below name no
    // project, yet they must find this one's files.
    const std::int64_t conversation = new_conversation(Json{{"title", "Plan chat"}, {"project_id", project_id}});

    std::vector<std::string> reports;
    // Records what the model was told about the previous tool, then lets `next` make the reply.
    // The report seen by step n is therefore the result of the call made in step n - 1.
    auto report_then = [&reports](Step next) {
        return [&reports, next](const Json& body) {
            reports.push_back(tool_report(body));
            return next(body);
        };
    };
    // Five steps for five cloud calls: write, list, search, read, and a plain answer that ends the
    // turn. The first has no tool result to record, so it is not wrapped.
    script({
        says("I'll note it. {\"tool_name\": \"write_project_file\", \"parameters\": {\"project_id\": " +
             std::to_string(project_id) +
             ", \"filename\": \"notes.md\", \"content\": \"# Budget\\nThe budget is 40 units.\"}}"),
        report_then(says(R"({"tool_name": "list_project_files", "parameters": {}})")),
        // The literal form: single quotes and a capitalised constant.
        report_then(says("{'tool_name': 'search_project_files', 'parameters': {'query': 'budget', 'all': True}}")),
        report_then([](const Json& body) {
            // The file's id is known only once embrix has stored the file, so this step takes it
            // from the conversation itself. The listing from an earlier round is still among the
            // messages: "notes.md (id=7)" gives "file_id": 7.
            static const Regex kId(R"(notes\.md \(id=(\d+)\))");
            std::string id = "0";
            for (const Json& message : body.at("messages")) {
                if (const auto match = kId.search(message.at("content").get<std::string>())) id = match->str(1);
            }
            return R"({"tool_name": "read_project_file", "parameters": {"file_id": )" + id +
                   R"(, "filename": "notes.md"}})";
        }),
        report_then(says("The budget is 40 units.")),
    });

    const StreamReply reply =
        chat(Json{{"message", "Note the budget, then tell me what it is."}, {"conversation_id", conversation}});
    ASSERT_TRUE(reply.complete) << reply.body;
    EXPECT_EQ(events(reply),
              std::vector<Json>({Json{{"delta", "✍️ Writing `notes.md`...\n"}},
                                 Json{{"delta", "💾 Saved `notes.md` ✓\n\n"}}, Json{{"delta", "📂 Listing files...\n"}},
                                 Json{{"delta", "🔍 Searching for `budget`...\n"}},
                                 Json{{"delta", "📄 Reading `notes.md`...\n"}},
                                 Json{{"delta", "The budget is 40 units."}}, Json{{"done", true}}}))
        << reply.body;

    ASSERT_EQ(reports.size(), 4u);
    EXPECT_TRUE(reports[0].starts_with("Tool result:\n\n{\"ok\": true, \"file\": {")) << reports[0];
    EXPECT_TRUE(reports[0].ends_with("\n\nNow answer the user's question based on this information.")) << reports[0];
    // The id is matched as digits because the database assigns it.
    EXPECT_TRUE(
        Regex(R"(^Tool result:\n\nFiles in project:\n- notes\.md \(id=\d+\)\n\nNow answer)").contains_match(reports[1]))
        << reports[1];
    EXPECT_TRUE(reports[2].starts_with("Tool result:\n\nSearch results (1 matches):\n- notes.md: # Budget"))
        << reports[2];
    EXPECT_TRUE(reports[3].starts_with("Tool result:\n\nFile content (notes.md):\n\n# Budget\nThe budget is 40 units."))
        << reports[3];

    // Each follow-up went to the turn's address with the grown list and the follow-up model.
    const std::vector<fakes::RecordedRequest> calls = turn_calls();
    ASSERT_EQ(calls.size(), 5u);
    // Starts at 1 because the first call is the baseline. Each tool round adds two messages, so
    // the fourth call (i = 3) carries six more than the first.
    for (std::size_t i = 1; i < calls.size(); ++i) {
        const Json body = parse_json(calls[i].body);
        EXPECT_EQ(body.at("provider"), "anthropic");
        EXPECT_EQ(body.at("model"), "claude-haiku-4-5-20251001");
        EXPECT_EQ(body.at("messages").size(), parse_json(calls[0].body).at("messages").size() + 2 * i);
        EXPECT_EQ(calls[i].header("Authorization"), "Bearer sk-test");
    }

    // The written file is the project's, and the answer is stored.
    const Json files =
        http_test::call(port_, "GET", "/api/projects/" + std::to_string(project_id) + "/files").json().at("files");
    ASSERT_EQ(files.size(), 1u) << files.dump();
    EXPECT_EQ(files[0].at("filename"), "notes.md");
    // Storing may finish after the stream has ended, hence the wait. Four tool rounds still leave
    // just two messages, the question and the final answer, and the progress lines are not part of
    // the stored text.
    ASSERT_TRUE(eventually([&] { return stored_messages(conversation).size() == 2; }));
    EXPECT_EQ(stored_messages(conversation)[1].at("content"), "The budget is 40 units.");
}

TEST_F(GeneralTools, AChatWritesAPdfADocxAndATextFileListsThemAndServesThemForDownload) {
    start();
    const std::int64_t conversation = new_conversation();
    // Stored names carry the conversation's id: in conversation 3, Report.pdf becomes
    // chat_3_Report.pdf.
    const std::string prefix = "chat_" + std::to_string(conversation) + "_";
    const std::string docx_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

    struct Written {
        std::string reply;   // the model's reply with the call
        std::string stored;  // the stored name
        // Expected in the file event; for the PDF it is also checked in the stored attachment.
        std::string type;
        // The delta that follows the file event: the model's own text before the call, or a
        // standard sentence when there was none.
        std::string answer;
    };
    // The order matters further down: each turn stores a question and an answer, so the answers
    // for these entries are messages 1, 3 and 5.
    const std::vector<Written> writes = {
        {R"({"tool_name": "write_chat_file", "parameters": {"filename": "Report.pdf", "content": "# Report\n\nAll good."}})",
         prefix + "Report.pdf", "application/pdf", "I've created **" + prefix + "Report.pdf** for you."},
        // The text before the call is the answer; a second call in the same reply is never run.
        {"Here is the letter.\n{\"tool_name\": \"write_chat_file\", \"parameters\": {\"filename\": \"Letter.docx\", "
         "\"content\": \"# Dear Ann\\n\\nThank you.\"}} "
         "{\"tool_name\": \"write_chat_file\", \"parameters\": {\"filename\": \"extra.txt\", \"content\": \"x\"}}",
         prefix + "Letter.docx", docx_type, "Here is the letter."},
        // The literal form, its escape decoded.
        {"{'tool_name': 'write_chat_file', 'parameters': {'filename': 'notes.txt', 'content': 'line one\\nline two'}}",
         prefix + "notes.txt", "text/plain", "I've created **" + prefix + "notes.txt** for you."},
    };
    for (const Written& write : writes) {
        // One step is enough, because a turn that writes a chat file makes no follow-up call.
        script({says(write.reply)});
        const StreamReply reply = chat(Json{{"message", "Make the document."}, {"conversation_id", conversation}});
        ASSERT_TRUE(reply.complete) << reply.body;
        // The saved line, the file event and the answer must come in this order, at indexes 1 to
        // 3. The event at index 0 is not checked.
        EXPECT_EQ(events(reply)[1], Json({{"delta", "💾 Saved `" + write.stored + "` ✓\n\n"}})) << reply.body;
        EXPECT_EQ(
            events(reply)[2],
            Json({{"file",
                   {{"files",
                     {{{"filename", write.stored}, {"path", "/static/" + write.stored}, {"type", write.type}}}}}}}));
        EXPECT_EQ(events(reply)[3], Json({{"delta", write.answer}}));
    }
    EXPECT_EQ(turn_calls().size(), 3u);  // a written file asks the model nothing more

    const http_test::Reply pdf = http_test::call(port_, "GET", "/static/" + prefix + "Report.pdf");
    EXPECT_EQ(pdf.status, 200);
    // A PDF starts with "%PDF", and a DOCX is a ZIP archive, which starts with "PK". This shows
    // that the content was converted, not saved as plain text under another extension.
    EXPECT_TRUE(pdf.body.starts_with("%PDF"));
    const http_test::Reply docx = http_test::call(port_, "GET", "/static/" + prefix + "Letter.docx");
    EXPECT_EQ(docx.status, 200);
    EXPECT_TRUE(docx.body.starts_with("PK"));
    EXPECT_EQ(http_test::call(port_, "GET", "/static/" + prefix + "notes.txt").body, "line one\nline two");
    // This is the name the second call in the letter reply would have produced, so a 404 shows
    // that it wrote nothing.
    EXPECT_EQ(http_test::call(port_, "GET", "/static/" + prefix + "extra.txt").status, 404);

    // Each stored answer carries its file.
    ASSERT_TRUE(eventually([&] { return stored_messages(conversation).size() == 6; }));
    const Json attachments = stored_messages(conversation)[1].at("attachments");
    ASSERT_EQ(attachments.size(), 1u) << attachments.dump();
    EXPECT_EQ(attachments[0].at("filename"), prefix + "Report.pdf");
    EXPECT_EQ(attachments[0].at("url"), "/static/" + prefix + "Report.pdf");
    EXPECT_EQ(attachments[0].at("type"), "application/pdf");
    EXPECT_EQ(stored_messages(conversation)[3].at("content"), "Here is the letter.");

    // Listing: the model hears the three files and answers.
    std::string report;
    // Unlike a write, a listing goes back to the model, so this script needs a second step.
    script({says(R"({"tool_name": "list_chat_files", "parameters": {}})"), [&report](const Json& body) {
                report = tool_report(body);
                return std::string("You have three files.");
            }});
    const StreamReply listed = chat(Json{{"message", "Which files did you make?"}, {"conversation_id", conversation}});
    EXPECT_EQ(events(listed), std::vector<Json>({Json{{"delta", "📂 Listing files...\n"}},
                                                 Json{{"delta", "You have three files."}}, Json{{"done", true}}}));
    // Chat file reports have their own wording: a single line break after "Tool result:" and a
    // different closing sentence from the project tools.
    EXPECT_TRUE(report.starts_with("Tool result:\nFiles created in this conversation:\n- ")) << report;
    EXPECT_TRUE(report.ends_with("\n\nNow respond to the user based on this result.")) << report;
    // Each link is searched for separately, so the order of the listing is left open.
    for (const Written& write : writes) EXPECT_NE(report.find("/static/" + write.stored), std::string::npos) << report;
    // The listing shows the name without its prefix but links to the stored name. The size
    // confirms the decoded escape: 8 + 1 + 8 = 17 bytes.
    EXPECT_NE(report.find("- notes.txt (17 bytes) - /static/" + prefix + "notes.txt"), std::string::npos) << report;
}

TEST_F(GeneralTools, AClientThatLeavesDuringAToolRoundCostsNeitherTheRoundNorTheAnswer) {
    start();
    const std::int64_t conversation = new_conversation();
    // Calls turn_script directly because the steps of script() return text alone and could not set
    // a delay.
    cloud_.on_request("POST", "/api/local/chat",
                      fakes::turn_script({fakes::replies(R"({"tool_name": "list_chat_files", "parameters": {}})"),
                                          [](const Json&) {
                                              fakes::FakeReply slow = fakes::chat_reply("late");
                                              // Holds the follow-up open long enough for the
                                              // client to be gone before the answer arrives.
                                              slow.delay = 2s;
                                              return slow;
                                          }},
                                         kSummary, kTitle));
    // The callback returns false on the chunk with the listing line, which makes post_stream
    // return and close its socket while the tool round is under way.
    const StreamReply reply =
        chat(Json{{"message", "Which files?"}, {"conversation_id", conversation}},
             [](const std::string& chunk) { return chunk.find("Listing files") == std::string::npos; });
    EXPECT_FALSE(reply.complete);
    // The turn goes on without its client: the follow-up is asked and answered, not dropped, and
    // the answer is stored as for a client that read it.
    ASSERT_TRUE(eventually([&] { return stored_messages(conversation).size() == 2; }, 60s)) << log();
    const std::vector<fakes::RecordedRequest> calls = turn_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[1].abandoned);
    // Only the ending is compared, so any text stored ahead of it is accepted.
    EXPECT_TRUE(stored_messages(conversation)[1].at("content").get<std::string>().ends_with("late"))
        << stored_messages(conversation).dump();
    // A fresh script for a second turn, which shows that the conversation still works after the
    // client left.
    cloud_.on_request("POST", "/api/local/chat", fakes::turn_script({fakes::replies("Yes.")}, kSummary, kTitle));
    EXPECT_TRUE(chat(Json{{"message", "Still there?"}, {"conversation_id", conversation}}).complete);
    const Json stored = stored_messages(conversation);
    // Two messages from each turn. The new question at index 2 shows that the abandoned turn left
    // nothing extra between them.
    ASSERT_EQ(stored.size(), 4u) << stored.dump();
    EXPECT_EQ(stored[2].at("content"), "Still there?");
}

}  // namespace
}  // namespace irvo::chat::test
