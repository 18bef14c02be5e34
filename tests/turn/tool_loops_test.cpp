/*
 * Plays whole turns in process against a fake cloud whose chat replies follow a script, and checks
 * how the project and chat tool loops run calls, report results and end. A test installs its
 * replies with script(), runs the turn with play(), then compares the stream's events, the printed
 * log lines, the request bodies and the turn's outcome. Installing a script also forgets earlier
 * requests, so script() has to come before each play() whose calls are counted. Cases of one table
 * share the fixture's database and conversation, so what one turn stores is still there for the
 * next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarvel/filetools/filetools.h"
#include "common/regex/regex.h"
#include "tests/fakes/turn_script.h"
#include "tests/turn/turn_fixture.h"
#include "tarvel/storage/uncalled/uncalled.h"

namespace irvo::turn::test {
namespace {

using fakes::replies;

// The data of a stream's message and file events, in order; a file event's as {"file": data}.
std::vector<Json> events(const std::vector<std::string>& chunks) {
    std::vector<Json> found;
    // An event arrives as two chunks, its name line and then its data, so each name line is paired
    // with the chunk after it. Writing the bound as `i + 1 < size` keeps an empty list from
    // wrapping the unsigned size and leaves out a name line with nothing behind it.
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        if (chunks[i] != "event: message\n" && chunks[i] != "event: file\n") continue;
        // Drops the six characters of "data: " so that only the JSON is parsed.
        Json data = parse_json(std::string_view(chunks[i + 1]).substr(6));
        // File data is wrapped so that a comparison can tell it from message data of the same
        // shape. An error chunk has neither name line before it, so it is not collected here; the
        // tests read it from chunks.back().
        found.push_back(chunks[i] == "event: file\n" ? Json{{"file", data}} : data);
    }
    return found;
}

// The lines that begin with `tag`.
std::vector<std::string> tagged(const std::vector<std::string>& lines, const std::string& tag) {
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const std::string& line) { return line.starts_with(tag); });
    return found;
}

// A script step that ignores the request and gives a fixed status and raw body, for refusals and
// replies that are no JSON. The body is captured by value because the step runs long after this
// function has returned.
fakes::TurnStep status(int code, std::string body) {
    return [code, body](const Json&) { return fakes::json_reply(code, body); };
}

// Calls the script directly, without a turn. The five-round cases below rest on this rule: a
// script with one step gives the same tool call again on every round. Here two steps answer three
// calls as first, last, last.
TEST(TurnScript, RefusesAnEmptyScriptAndItsLastStepAnswersEveryFurtherCall) {
    EXPECT_THROW(fakes::turn_script(std::vector<fakes::TurnStep>{}), std::invalid_argument);
    const fakes::FakeResponder script = fakes::turn_script({replies("first"), replies("last")});
    fakes::RecordedRequest call;
    call.method = "POST";
    call.path = "/api/local/chat";
    call.body = R"({"messages": [{"role": "user", "content": "hi"}]})";
    for (const char* expected : {"first", "last", "last"}) {
        EXPECT_EQ(script(call).body, fakes::chat_reply(expected).body);
    }
}

// Adds scripted replies, a project and a view of the tool reports to the turn fixture.
class ToolLoops : public TurnTest {
protected:
    // The base must go first: it sets up the database, user and conversation, and installs the
    // "legal" pack. The settings installed afterwards replace that pack with the one whose turns
    // run the tool loops.
    void SetUp() override {
        TurnTest::SetUp();
        use_pack("general");
    }

    // Clears the recorded requests so that sent() and reports() cover only the turn played next.
    // Each call builds a new script, which starts again at its first step.
    void script(std::vector<fakes::TurnStep> steps) {
        cloud_.clear_requests();
        cloud_.on_request("POST", "/api/local/chat", fakes::turn_script(std::move(steps)));
    }

    // A project of the user, without a folder; its id goes to project_.
    void add_project() {
        storage::DbScope scope = storage::db();
        project_ = scope
                       .exec("INSERT INTO projects (user_id, name, root_dir) VALUES ($1, 'P', '') RETURNING id",
                             user_id_)[0][0]
                       .as<std::int64_t>();
        scope.commit();
    }

    // A project_id of 0 means the project made by add_project(), which must have run before;
    // otherwise project_ is still 0 and the turn has no project. A turn that needs id 0 has to set
    // it on the context itself.
    TurnContext project_chat(const std::string& message, std::int64_t project_id = 0) {
        TurnContext ctx = context(message);
        ctx.project_id = project_id != 0 ? project_id : project_;
        return ctx;
    }

    // The last user message of each follow-up call: the tool reports the model was sent.
    std::vector<std::string> reports() const {
        std::vector<std::string> found;
        const std::vector<Json> bodies = sent();
        // Starts at 1 because the first call ends with the user's own message, not a report. A
        // turn of six calls gives five reports; a turn of one call gives none.
        for (std::size_t i = 1; i < bodies.size(); ++i) found.push_back(bodies[i]["messages"].back()["content"]);
        return found;
    }

    // Stays 0, which is no project, until add_project() stores the new row's id.
    std::int64_t project_ = 0;
};

// Covers success, a failed follow-up call and the round limit. No case writes a file, so the
// shared project stays empty and each listing gives the same "Files in project:" text.
TEST_F(ToolLoops, ProjectLoopEndsOnEachOfItsExits) {
    add_project();
    const std::string list_call = R"({"tool_name": "list_project_files", "parameters": {}})";
    // An empty `failure` means the turn must succeed, and empty `logs` marks a case that runs into
    // the round limit, where only the closing lines are checked. The log entries and the failure
    // are compared as prefixes.
    struct Case {
        std::string name;
        std::vector<fakes::TurnStep> steps;
        std::vector<Json> events;  // before the answer's deltas
        std::string answer;
        std::vector<std::string> logs;  // the loop's log lines, in order
        std::vector<std::string> reports;
        std::string failure = "";  // the turn's error: it failed, nothing of it is the answer
    };
    const std::string round1 = "[GENERAL PACK] Round 1 - calling model again";
    // The five-round cases script a single step, so the first call and all five follow-ups get the
    // same tool call back. That makes six cloud calls, five progress lines and five reports, after
    // which the last tool result stands in as the answer. In the unclosed call, two braces open
    // and one closes, so it cannot be parsed as JSON.
    const std::vector<Case> cases = {
        {"a follow-up refused: the turn fails",
         {replies("Let me look. " + list_call), status(500, R"({"detail": "down"})")},
         {Json{{"delta", "📂 Listing files...\n"}}},
         "",
         {"[GENERAL PACK] Tool call: list_project_files with {}", round1,
          "[GENERAL PACK] Model call failed: Cloud chat error (500): down"},
         {"Tool result:\n\nFiles in project:\n\n\nNow answer the user's question based on this information."},
         "Cloud chat error (500): down"},
        {"a follow-up whose answer is no JSON: the turn fails",
         {replies(list_call), status(200, "oops")},
         {Json{{"delta", "📂 Listing files...\n"}}},
         "",
         {"[GENERAL PACK] Tool call: list_project_files with {}", round1,
          "[GENERAL PACK] Model call failed: Cloud chat error (200): oops"},
         {"Tool result:\n\nFiles in project:\n\n\nNow answer the user's question based on this information."},
         "Cloud chat error (200): oops"},
        {"an unclosed call: salvaged with no name, its error reported to the model",
         {replies(R"({"tool_name": "list_project_files", "parameters": {})"), replies("Sorry, no tool.")},
         {},
         "Sorry, no tool.",
         {"[GENERAL PACK] Tool call:  with {'project_id': " + std::to_string(project_) +
              ", 'filename': 'document.txt', 'content': ''}",
          round1, "[GENERAL PACK] Round 1 response: Sorry, no tool...."},
         {"Tool result:\n\nTool error: unknown_tool: \n\nNow answer the user's question based on this information."}},
        {"a keychain command: its parameters stay out of the log and the progress line; the project executor runs no shell",
         {replies(
              R"({"tool_name": "run_shell_command", "parameters": {"command": "security find-generic-password -w", "description": "Get key"}})"),
          replies("No shell here.")},
         {Json{{"delta", "🔧 **Get key**\n```\n(keychain command; its arguments are not shown)\n```\n"}}},
         "No shell here.",
         {"[GENERAL PACK] Tool call: run_shell_command with ", round1,
          "[GENERAL PACK] Round 1 response: No shell here...."},
         {"Tool result:\n\nTool error: unknown_tool: run_shell_command\n\nNow answer the user's question based on this information."}},
        {"five rounds of calls: the last tool result is the answer, never the call",
         {replies(list_call)},
         std::vector<Json>(5, Json{{"delta", "📂 Listing files...\n"}}),
         "Files in project:",
         {},
         std::vector<std::string>(
             5, "Tool result:\n\nFiles in project:\n\n\nNow answer the user's question based on this information.")},
        {"five rounds of a failing call: its error is the answer",
         {replies(R"({"tool_name": "read_project_file", "parameters": {"file_id": 999}})")},
         std::vector<Json>(5, Json{{"delta", "📄 Reading `file`...\n"}}),
         "Tool error: File not found",
         {},
         std::vector<std::string>(
             5,
             "Tool result:\n\nTool error: File not found\n\nNow answer the user's question based on this information.")},
        {"a pretty-printed call runs like a compact one",
         {replies("Let me check.\n{\n  \"tool_name\": \"list_project_files\",\n  \"parameters\": {}\n}"),
          replies("No files yet.")},
         {Json{{"delta", "📂 Listing files...\n"}}},
         "No files yet.",
         {"[GENERAL PACK] Tool call: list_project_files with {}", round1,
          "[GENERAL PACK] Round 1 response: No files yet...."},
         {"Tool result:\n\nFiles in project:\n\n\nNow answer the user's question based on this information."}},
        {"an empty follow-up reply is a failed call, not an empty answer",
         {replies(list_call), replies("  ")},
         {Json{{"delta", "📂 Listing files...\n"}}},
         "",
         {"[GENERAL PACK] Tool call: list_project_files with {}", round1,
          "[GENERAL PACK] Model call failed: Cloud chat error (200): "},
         {"Tool result:\n\nFiles in project:\n\n\nNow answer the user's question based on this information."},
         "Cloud chat error (200): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.steps);
        std::vector<std::string> lines;
        // Taken before each turn because the cases share one conversation; a failed turn is held
        // to this count and not to zero.
        const std::size_t stored_before = storage::list_messages(conversation_).size();
        const std::vector<std::string> chunks = play(project_chat("Look at my files"), &lines);
        std::vector<Json> expected = c.events;
        // The answer comes as one delta after the progress lines. Failing cases leave it empty, so
        // nothing is expected in its place.
        if (!c.answer.empty()) expected.push_back(Json{{"delta", c.answer}});
        if (c.failure.empty()) {
            expected.push_back(Json{{"done", true}});
            EXPECT_FALSE(outcome_.failure.has_value());
        } else {
            // Has to be an ASSERT, since the next line reads the optional's value.
            ASSERT_TRUE(outcome_.failure.has_value());
            EXPECT_TRUE(outcome_.failure->starts_with(c.failure)) << *outcome_.failure;
            EXPECT_TRUE(chunks.back().starts_with("data: {\"error\": ")) << chunks.back();
            EXPECT_EQ(storage::list_messages(conversation_).size(), stored_before);
        }
        // For a failed turn the expected list has neither an answer nor a done event, so equality
        // also shows that the stream never claimed to be complete.
        EXPECT_EQ(events(chunks), expected);
        const std::vector<std::string> logs = tagged(lines, "[GENERAL PACK] ");
        if (c.logs.empty()) {
            EXPECT_EQ(logs.back(), "[GENERAL PACK] Max tool rounds reached");
            // Counting the fifth round's line as exactly one shows that the loop got as far as its
            // limit and did not repeat that round.
            EXPECT_EQ(std::count(logs.begin(), logs.end(), "[GENERAL PACK] Round 5 - calling model again"), 1);
        } else {
            // The lines after the two of the message assembly.
            ASSERT_EQ(logs.size(), c.logs.size() + 2) << testing::PrintToString(logs);
            // Shifted by two to pass the assembly lines: a case with three entries needs five
            // tagged lines, and its first entry is matched against logs[2].
            for (std::size_t i = 0; i < c.logs.size(); ++i)
                EXPECT_TRUE(logs[i + 2].starts_with(c.logs[i])) << logs[i + 2];
        }
        EXPECT_EQ(reports(), c.reports);
    }
}

// Follows one malformed call all the way: the progress and saved lines, the report to the model,
// and then the stored file itself.
TEST_F(ToolLoops, ABrokenProjectWriteIsSalvagedWithItsContentAsWritten) {
    add_project();
    // Raw line breaks make the call neither JSON nor a literal; the escaped quote stays as written.
    script({replies("{\"tool_name\": \"write_project_file\", \"parameters\": {\"filename\": \"draft.md\", \"content\": "
                    "\"# Draft\nSay \\\"hi\\\"\"}}"),
            replies("Saved it.")});
    // The saved line comes from the tool's success and the answer from the second scripted reply,
    // so their order shows that the write finished before the model was asked again.
    const std::vector<Json> got = events(play(project_chat("Write the draft")));
    EXPECT_EQ(got, std::vector<Json>({Json{{"delta", "✍️ Writing `draft.md`...\n"}},
                                      Json{{"delta", "💾 Saved `draft.md` ✓\n\n"}}, Json{{"delta", "Saved it."}},
                                      Json{{"done", true}}}));
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_TRUE(reports()[0].starts_with("Tool result:\n\n{\"ok\": true, \"file\": {")) << reports()[0];

    // Reads the file back through the executor, because the stream only shows that a write was
    // announced, not what was stored.
    const Json files =
        filetools::_run_project_file_tool("list_project_files", user_id_, ProjectId{project_}, Json::object());
    ASSERT_EQ(files.at("files").size(), 1u) << files.dump();
    const Json read = filetools::_run_project_file_tool("read_project_file", user_id_, ProjectId{project_},
                                                        Json{{"file_id", files["files"][0]["id"]}});
    // The line break is a real one, while each quote still has its backslash. A JSON parser would
    // have removed those backslashes, so they show that the content was taken from the raw text.
    EXPECT_EQ(read.at("text"), "# Draft\nSay \\\"hi\\\"");
}

TEST_F(ToolLoops, AFailedTurnTellsAndKeepsWhatItsToolsAlreadyDid) {
    // The model's second call fails after a tool has had its effect: the turn stays failed (no
    // answer, no end of the answer), and its error and the conversation say what ran and how it
    // ended, so that a retry is no blind repeat.
    add_project();
    const std::filesystem::path marker = home_.path() / "made";
    // `exit 3` comes last and sets the exit code that the report must name, although `touch` and
    // `echo` before it succeed.
    const std::string command = "touch " + marker.string() + "; echo done; exit 3";
    // Serializing the call escapes any line break in `cmd`, so a command of several lines still
    // makes valid JSON. The words in front check that a call is found inside ordinary text.
    const auto shell_call = [](const std::string& cmd) {
        return "Running it. " + dumps_ascii(Json{{"tool_name", "run_shell_command"},
                                                 {"parameters", Json{{"command", cmd}, {"description", "Make"}}}});
    };
    const std::string write_call =
        R"({"tool_name": "write_project_file", "parameters": {"filename": "plan.md", "content": "# Plan"}})";
    const std::string failure = "Cloud chat error (500): down";
    const std::string ran = " \u2014 before it failed, this turn had already run: ";
    // `report` is compared in full with the turn's failure, the error chunk and the stored
    // message, so the three must carry the same text.
    struct Case {
        std::string name;
        bool in_project;
        std::vector<std::string> replies;  // the model's replies before the call that fails
        std::string report;                // the turn's error and the kept message
    };
    // The reports put a command on one line, so "true\necho two" reads `true echo two`, and join
    // several actions with "; " in the order they ran. A refused write is listed with its reason,
    // while a listing adds nothing to the error.
    const std::vector<Case> cases = {
        {"a shell command that failed",
         false,
         {shell_call(command)},
         failure + ran + "the command `" + command + "` ended with exit code 3"},
        {"a shell command whose text spans lines",
         false,
         {shell_call("true\necho two")},
         failure + ran + "the command `true echo two` ended with exit code 0"},
        {"a project file written", true, {write_call}, failure + ran + "writing the project file `plan.md`: ok"},
        {"two rounds of writes",
         true,
         {"First. " + write_call, write_call},
         failure + ran + "writing the project file `plan.md`: ok; writing the project file `plan.md`: ok"},
        {"a project file refused",
         true,
         {R"({"tool_name": "write_project_file", "parameters": {"filename": "x.md"}})"},
         failure + ran + "writing the project file `x.md`: failed: filename and content are required"},
        {"a tool that writes nothing: the error alone, nothing kept",
         true,
         {R"({"tool_name": "list_project_files", "parameters": {}})"},
         failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storage::DbScope scope = storage::db();
        // Empties the table for each case, so that the single row expected below can only come
        // from this case's turn.
        scope.exec("DELETE FROM messages");
        scope.commit();
        std::vector<fakes::TurnStep> steps;
        for (const std::string& reply : c.replies) steps.push_back(replies(reply));
        // The refusal follows the tool replies, so each of them runs its tool before the turn
        // fails. Two writes therefore take three cloud calls, which is the `replies.size() + 1`
        // checked below.
        steps.push_back(status(500, R"({"detail": "down"})"));
        script(steps);
        const std::vector<std::string> chunks = play(c.in_project ? project_chat("Do it") : context("Do it"));
        EXPECT_EQ(outcome_.failure, c.report);
        EXPECT_EQ(chunks.back(), "data: " + dumps_ascii(Json{{"error", c.report}}) + "\n\n");
        for (const Json& event : events(chunks)) EXPECT_FALSE(event.contains("done")) << event.dump();
        EXPECT_EQ(sent().size(), c.replies.size() + 1);
        const Json rows = storage::list_messages(conversation_);
        // A report equal to the bare error marks the case whose tool changed nothing. Its
        // conversation must stay empty, and the row checks below would have no row to read.
        if (c.report == failure) {
            EXPECT_TRUE(rows.empty()) << rows.dump();
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["role"], "assistant");
        EXPECT_EQ(rows[0]["content"], c.report);
    }
    // Shows that the first case's command really ran, so its report tells of an effect that
    // happened and not only of a call that was asked for.
    EXPECT_TRUE(std::filesystem::exists(marker));
}

// Unlike the project loop, this one shows a refused or unknown tool's error as the answer at once,
// after a single cloud call. A listing goes back to the model for a new reply, so only the listing
// cases reach a second call.
TEST_F(ToolLoops, ChatLoopAnswersAFailedToolWithItsErrorAndEndsOnEachExit) {
    const std::string list_call = R"({"tool_name": "list_chat_files", "parameters": {}})";
    // Used twice: as the result sent back to the model after a listing, and as the final answer
    // once the rounds run out.
    const std::string no_files = "No files have been created in this conversation yet.";
    // The raw line break inside the content keeps the call from being read as JSON.
    const std::string broken =
        "{\"tool_name\": \"write_chat_file\", \"parameters\": {\"filename\": \"a.txt\", \"content\": \"one\ntwo\"}}";
    // `calls` also picks the checks: 0 looks at the first log line only, 6 expects the round
    // limit, and 2 checks the follow-up request as well. Empty `logs` with one call means that the
    // loop must print nothing.
    struct Case {
        std::string name;
        std::vector<fakes::TurnStep> steps;
        std::vector<Json> events;  // before the answer's delta
        std::string answer;
        std::vector<std::string> logs;  // the loop's log lines
        std::size_t calls;              // cloud calls of the turn
        bool failed = false;            // the turn failed: no answer, only its error
    };
    // The one write the executor gets here has no content and is refused, and the broken one never
    // runs, so the conversation has no files for any of the listings. A case that stored a file
    // would change the text the later ones expect.
    const std::vector<Case> cases = {
        {"a write the executor refuses: its error, at once",
         {replies(R"(Writing. {"tool_name": "write_chat_file", "parameters": {"filename": "a.txt"}})")},
         {Json{{"delta", "✏️ Creating `a.txt`...\n"}}},
         "Error: content is required",
         {"[CHAT FILE] Tool call: write_chat_file with params: {'filename': 'a.txt'}",
          "[CHAT FILE] Tool result: {'ok': False, 'error': 'content is required'}"},
         1},
        {"a tool the chat does not have",
         {replies(R"({"tool_name": "read_project_file", "parameters": {"file_id": 1}})")},
         {},
         "Error: unknown_tool: read_project_file",
         {"[CHAT FILE] Tool call: read_project_file with params: {'file_id': 1}",
          "[CHAT FILE] Tool result: {'ok': False, 'error': 'unknown_tool: read_project_file'}"},
         1},
        {"a call neither parse reads: the reply as it is, silently", {replies(broken)}, {}, broken, {}, 1},
        {"parameters that are no record",
         {replies(R"({"tool_name": "list_chat_files", "parameters": [1]})")},
         {},
         R"({"tool_name": "list_chat_files", "parameters": [1]})",
         {"[CHAT FILE] Tool call: list_chat_files with params: [1]", "[CHAT FILE] Tool execution error: "},
         1},
        {"a keychain call's parameters stay out of the log",
         {replies(R"({"tool_name": "run_shell_command", "parameters": {"command": "echo security key"}})")},
         {},
         "",
         {"[CHAT FILE] Tool call: run_shell_command with params: "},
         0},
        {"a listing whose follow-up is refused: the turn fails",
         {replies(list_call), status(502, "bad gateway")},
         {Json{{"delta", "📂 Listing files...\n"}}},
         "",
         {"[CHAT FILE] Tool call: list_chat_files with params: {}",
          "[CHAT FILE] Tool result: {'ok': True, 'files': []}",
          "[CHAT FILE] Follow-up call error: Cloud chat error (502): bad gateway"},
         2,
         true},
        {"a listing whose follow-up answers no JSON: the turn fails",
         {replies(list_call), status(200, "not json")},
         {Json{{"delta", "📂 Listing files...\n"}}},
         "",
         {"[CHAT FILE] Tool call: list_chat_files with params: {}",
          "[CHAT FILE] Tool result: {'ok': True, 'files': []}",
          "[CHAT FILE] Follow-up call error: Cloud chat error (200): not json"},
         2,
         true},
        {"a listing answered: the model's new reply",
         {replies("Checking. " + list_call), replies("Nothing yet.")},
         {Json{{"delta", "📂 Listing files...\n"}}},
         "Nothing yet.",
         {},
         2},
        {"listing for five rounds: the listing, never the call",
         {replies(list_call)},
         std::vector<Json>(5, Json{{"delta", "📂 Listing files...\n"}}),
         no_files,
         {},
         6},
        {"a pretty-printed listing call runs like a compact one",
         {replies("{\n    \"tool_name\": \"list_chat_files\",\n    \"parameters\": {}\n}"), replies("Nothing yet.")},
         {Json{{"delta", "📂 Listing files...\n"}}},
         "Nothing yet.",
         {},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.steps);
        std::vector<std::string> lines;
        const std::vector<std::string> chunks = play(context("Make me a file"), &lines);
        const std::vector<Json> got = events(chunks);
        std::vector<std::string> logs = tagged(lines, "[CHAT FILE] ");
        // These lines are not part of what the cases describe and would upset the exact line count
        // below.
        std::erase_if(logs, [](const std::string& line) { return line.starts_with("[CHAT FILE] list error"); });
        if (c.calls == 0) {  // the shell tool is not this loop's: only the log line is
            ASSERT_FALSE(logs.empty());
            // Compared in full and not as a prefix, so that anything printed after "params: "
            // would fail the test. That is what shows the command was left out.
            EXPECT_EQ(logs[0], c.logs[0]);
            continue;
        }
        std::vector<Json> expected = c.events;
        // A failed turn adds nothing to the expected events: the progress lines stay, but no
        // answer and no done event follow.
        if (c.failed) {
            EXPECT_TRUE(outcome_.failure.has_value());
            EXPECT_TRUE(chunks.back().starts_with("data: {\"error\": ")) << chunks.back();
        } else {
            expected.push_back(Json{{"delta", c.answer}});
            expected.push_back(Json{{"done", true}});
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(sent().size(), c.calls);
        // Six calls are the first one and five follow-ups, the most this loop makes.
        if (c.calls == 6) {
            EXPECT_EQ(logs.back(), "[CHAT FILE] Max tool rounds reached");
        } else if (!c.logs.empty()) {
            // The count must match exactly, while the lines are matched by prefix, so a case can
            // leave out text such as the details of an execution error.
            ASSERT_EQ(logs.size(), c.logs.size()) << testing::PrintToString(logs);
            for (std::size_t i = 0; i < c.logs.size(); ++i) EXPECT_TRUE(logs[i].starts_with(c.logs[i])) << logs[i];
        } else if (c.calls == 1) {
            EXPECT_TRUE(logs.empty()) << testing::PrintToString(logs);
        }
        // Also holds for the two failing listings: their follow-up was sent and recorded before
        // its reply turned out to be unusable.
        if (c.calls == 2) {
            const Json follow_up = sent()[1];
            EXPECT_EQ(follow_up["messages"].back()["content"],
                      "Tool result:\n" + no_files + "\n\nNow respond to the user based on this result.");
            EXPECT_EQ(follow_up["provider"], "anthropic");
        }
    }
}

// Ends with the user's own turn as a counter-check: if the skill and tool texts were missing from
// every prompt, their absence from the outsider's would show nothing.
TEST_F(ToolLoops, AnOutsidersTurnRunsNoToolAndIsTaughtNoToolsNorTheUsersSkills) {
    add_project();
    write_skill("private.md", "---\nmodel: llama-x\n---\nThe code word is PLUM.");
    const std::filesystem::path marker = home_.path() / "ran";
    // One parameter record serves every tool: a file name and content for writes, a command for
    // the shell and an id for reads. A tool that did run would thus have something to work with
    // and leave a trace.
    const auto call = [&](const std::string& tool) {
        return "Sure. {\"tool_name\": \"" + tool +
               "\", \"parameters\": {\"filename\": \"a.txt\", \"content\": \"x\", " + "\"command\": \"touch " +
               marker.string() + "\", \"file_id\": 1}}";
    };
    // Every tool, the file tools and a name nobody knows included, in a chat with and without a
    // project: refused before it runs or shows a progress line; the turn fails, so its refusal is
    // no answer (nor a draft) and nothing is stored.
    for (const bool in_project : {false, true}) {
        for (const std::string tool : {"write_chat_file", "list_chat_files", "run_shell_command", "send_email",
                                       "check_calendar", "list_project_files", "write_project_file", "made_up_tool"}) {
            SCOPED_TRACE(tool + (in_project ? " in a project" : ""));
            // The second reply must never be asked for. The single recorded request checked below
            // shows that the refusal ended the turn and was not sent back to the model.
            script({replies(call(tool)), replies("After the tool.")});
            TurnContext ctx = in_project ? project_chat("Write me a file") : context("Write me a file");
            // The only thing that sets this turn apart from one of the user's own; the context is
            // otherwise built in the same way.
            ctx.origin = messaging::TurnOrigin::restricted_channel;
            const std::vector<std::string> chunks = play(ctx);
            const std::string refusal = "The tool " + tool + " is not available in this chat.";
            EXPECT_EQ(outcome_.failure, refusal);
            EXPECT_EQ(chunks.back(), "data: " + dumps_ascii(Json{{"error", refusal}}) + "\n\n");
            // Neither a progress line nor a done event may appear; the refusal travels only in the
            // error chunk.
            EXPECT_EQ(events(chunks), std::vector<Json>{});
            ASSERT_EQ(sent().size(), 1u);
            // Searches all the messages of the request as one text, so a leak is found whichever
            // message carries it.
            const std::string prompt = dumps_ascii(sent()[0]["messages"]);
            for (const char* taught : {"PLUM", "CHAT FILE TOOLS", "PROJECT FILE TOOLS", "run_shell_command"}) {
                EXPECT_EQ(prompt.find(taught), std::string::npos) << taught;
            }
            EXPECT_EQ(sent()[0]["provider"], "");
        }
    }
    // Checked once after all sixteen turns, eight tools with and without a project, since a trace
    // left by any of them would still be there.
    EXPECT_TRUE(storage::list_messages(conversation_).empty());
    EXPECT_EQ(filetools::_run_chat_file_tool("list_chat_files", conversation_, Json::object())["files"], Json::array());
    EXPECT_EQ(
        filetools::_run_project_file_tool("list_project_files", user_id_, ProjectId{project_}, Json::object())["files"],
        Json::array());
    EXPECT_FALSE(std::filesystem::exists(marker));

    // The user's own turn is taught the tools and the skills, and writes the file.
    script({replies(R"({"tool_name": "write_chat_file", "parameters": {"filename": "a.txt", "content": "x"}})")});
    play(context("Write me a file"));
    EXPECT_FALSE(outcome_.failure.has_value());
    const std::string prompt = dumps_ascii(sent().at(0)["messages"]);
    EXPECT_NE(prompt.find("PLUM"), std::string::npos);
    EXPECT_NE(prompt.find("CHAT FILE TOOLS"), std::string::npos);
    // Exactly one file: the user's write took effect, and none of the earlier refused writes had
    // left one behind.
    EXPECT_EQ(filetools::_run_chat_file_tool("list_chat_files", conversation_, Json::object())["files"].size(), 1u);
}

// The same reply is played under different packs and project ids, and the log tag tells which
// loop, if any, picked it up.
TEST_F(ToolLoops, OnlyTheGeneralPackRunsTheLoopsAndAProjectChatNeverReachesTheChatLoop) {
    const std::string write_call = R"({"tool_name": "write_chat_file", "parameters": {"filename": "a.txt"}})";
    for (const std::string pack : {"legal", "general"}) {
        use_pack(pack);
        script({replies(write_call)});
        std::vector<std::string> lines;
        TurnContext ctx = context("Make me a file");
        // No such project is created here. An id other than 0 is enough to send the turn to the
        // project loop, even for a call that names a chat tool.
        if (pack == "general") ctx.project_id = 999999;  // a project without files: the executor answers
        const std::vector<Json> got = events(play(ctx, &lines));
        EXPECT_TRUE(tagged(lines, "[CHAT FILE]").empty()) << pack;
        // Without a tool loop the call is ordinary text and reaches the client unchanged as the
        // answer.
        if (pack == "legal") {
            EXPECT_EQ(got, std::vector<Json>({Json{{"delta", write_call}}, Json{{"done", true}}}));
        } else {
            EXPECT_FALSE(tagged(lines, "[GENERAL PACK] Tool call: write_chat_file").empty());
        }
    }
    // A project id of 0 is no project: the chat loop runs.
    use_pack("general");
    script({replies(write_call)});
    std::vector<std::string> lines;
    TurnContext ctx = context("Make me a file");
    ctx.project_id = 0;
    play(ctx, &lines);
    // Also shows that the tag searched for above does get printed when the chat loop runs, so its
    // absence there means something.
    EXPECT_FALSE(tagged(lines, "[CHAT FILE] Tool call: write_chat_file").empty());
}

}  // namespace
}  // namespace irvo::turn::test
