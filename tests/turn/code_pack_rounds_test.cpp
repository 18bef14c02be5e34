/*
 * Plays code-pack turns against a scripted cloud model and checks each side of the result: the
 * events sent to the user, the requests sent to the model, the printed lines, the files on disk
 * and the database rows. A test scripts the model's replies, then play_rounds builds the turn,
 * runs it and leaves the printed lines and the final message list in the fixture. The workspace
 * must be written and indexed before any turn runs. Several tests play more than one turn on the
 * same conversation, so stored answers add up while the recorded requests are cleared where a
 * count matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/codeedit/codeedit.h"
#include "tarvel/turn/code_pack.h"
#include "tarvel/turn/code_pack_rounds.h"
#include "tarvel/workspaces/workspaces.h"
#include "common/base64/base64.h"
#include "common/text/code_points.h"
#include "common/text/iso_time.h"
#include "tests/fakes/code_pack_model.h"
#include "tests/support/fake_keychain_tool.h"
#include "tests/turn/code_pack_fixture.h"

namespace irvo::turn::test {
namespace {

using irvo::test::printed_lines;
using irvo::test::read_file;
using irvo::test::write_file;

using fakes::CodePackModel;
fakes::FakeReply reply_text(const std::string& text, int status = 200) {
    return CodePackModel::reply_text(text, status);
}
std::string call(const std::string& tool, const Json& parameters) {
    return CodePackModel::call(tool, parameters);
}

// One server-sent event taken apart: the name from its event line and the parsed JSON of its data
// block.
struct Event {
    std::string name;
    Json data;
};

// The events of a turn's chunks: each event line with the data block after it.
std::vector<Event> events_of(const std::vector<std::string>& chunks) {
    std::vector<Event> events;
    // Chunks come in pairs, event line then data, so the loop steps by two; a last chunk without a
    // partner is left out.
    for (std::size_t i = 0; i + 1 < chunks.size(); i += 2) {
        EXPECT_TRUE(chunks[i].starts_with("event: ")) << chunks[i];
        // The name loses the 7 characters of "event: " and the closing newline: "event: done\n"
        // has 12 characters, and substr(7, 4) gives "done". The data loses its first 6 characters,
        // and the line breaks after the JSON are whitespace to the parser.
        events.push_back(
            {chunks[i].substr(7, chunks[i].size() - 8), parse_json(std::string_view(chunks[i + 1]).substr(6))});
    }
    return events;
}

// Keeps the text of "message" events in the order sent and passes over the rest, such as "ping"
// and "done", so tests can compare what the user reads by position.
std::vector<std::string> deltas_of(const std::vector<Event>& events) {
    std::vector<std::string> deltas;
    for (const Event& event : events) {
        if (event.name == "message") deltas.push_back(event.data.at("delta").get<std::string>());
    }
    return deltas;
}

// A code-pack turn on a real workspace folder registered for the local user, its rounds run
// against a fake cloud whose code-pack model answers with the scripted replies in order.
class CodePackRoundsTest : public CodePackTest {
protected:
    void SetUp() override {
        CodePackTest::SetUp();
        // Both files exist before the workspace is indexed, so the index can hold them.
        // add_workspace only inserts the workspace row, which index_code_workspace then needs for
        // its id.
        write_file(root() / "src" / "app.py", "def main():\n    return 1\n");
        write_file(root() / "README.md", "# Demo\n");
        workspace_id_ = add_workspace();
        printed_lines([&] { workspaces::index_code_workspace(workspace_id_); });
        model_.serve(cloud_);
    }

    // The replies are served in order, and `fallback` answers every request after them. With the
    // default "Done." a test scripts only the tool calls and the turn still reaches a final
    // answer.
    void script(std::vector<fakes::FakeReply> replies, fakes::FakeReply fallback = reply_text("Done.")) {
        model_.script(std::move(replies), std::move(fallback));
    }

    // The turn's state after set-up, for the message `message`.
    CodePackTurn code_turn(const std::string& message) const {
        CodePackTurn code;
        code.workspace_id = workspace_id_;
        code.code_pack_start = epoch_seconds_now();
        code.model_name = CodePackModel::kModel;
        // These two messages are the base for the message counts in the tests: whatever the rounds
        // append starts at index 2.
        code.messages = Json::array(
            {Json{{"role", "system"}, {"content", "You edit code."}}, Json{{"role", "user"}, {"content", message}}});
        code.is_short_message = codeedit::codepack_is_approval(message).is_short_message;
        // No pause between progress lines, so that turns of many rounds do not slow the tests.
        code.progress_pause = std::chrono::milliseconds(0);
        return code;
    }

    // Runs the rounds of a turn for `message`; answers its events and keeps what it printed.
    std::vector<Event> play_rounds(const std::string& message,
                                   messaging::TurnOrigin origin = messaging::TurnOrigin::local) {
        TurnContext ctx = context(message);
        ctx.origin = origin;
        Chunks chunks;
        TurnState turn(ctx, chunks);
        turn.local_api_key = "sk-test";
        CodePackTurn code = code_turn(message);
        // The lines are replaced on each call, so printed() answers for the latest turn only. The
        // message list is copied after the run because the rounds append their tool results to it.
        lines_ = printed_lines([&] { run_code_pack_rounds(turn, code); });
        messages_ = code.messages;
        return events_of(chunks.chunks);
    }

    std::vector<Json> model_calls() const { return CodePackModel::model_calls(cloud_); }

    // Covers the whole conversation in insertion order. When a test plays several turns, the
    // answers of the earlier ones are still in the list, so the latest is at back().
    std::vector<std::string> stored_answers() const {
        std::vector<std::string> contents;
        for (const auto& row :
             run("SELECT content FROM messages WHERE conversation_id = $1 AND role = 'assistant' ORDER BY id",
                 conversation_)) {
            contents.push_back(row[0].as<std::string>());
        }
        return contents;
    }

    Json memory_document() const {
        const pqxx::result rows =
            run("SELECT memory_json::text FROM workspace_session_memory WHERE workspace_id = $1", workspace_id_);
        // A null Json means that the workspace has no memory row yet.
        return rows.empty() ? Json() : parse_json(rows[0][0].as<std::string>());
    }

    bool printed(const std::string& line) const { return has_line(lines_, line); }

    std::int64_t workspace_id_ = 0;
    CodePackModel model_;
    std::vector<std::string> lines_;
    Json messages_;
};

TEST_F(CodePackRoundsTest, AMultiRoundSessionFindsReadsRepairsAndWritesTheWorkspace) {
    // An id that differs from the turn's workspace, so that a read answered with the right file
    // shows that the model's workspace_id was not followed.
    const std::string other_workspace = std::to_string(workspace_id_ + 40);
    std::string answer;
    for (int i = 0; i < 250; ++i) answer += "\u00e9";  // 250 two-byte characters: 240 and 10
    script({
        reply_text("Let me look.\n" + call("find_code_workspace_files", {{"pattern", "app.py"}})),
        // The model names another workspace: the turn's own still answers.
        reply_text(call("read_code_workspace_file",
                        {{"file_path", "src/app.py"}, {"workspace_id", std::stoi(other_workspace)}})),
        // A call that cannot be read is sent back for a fix; the fixed reply's calls run next round.
        reply_text("{\"tool_name\": \"write_code_workspace_file\", \"parameters\": {\"path\": \"docs/guide/intro.md\""),
        reply_text(call("write_code_workspace_file", {{"path", "docs/guide/intro.md"}, {"content", "Intro\n"}}) + "\n" +
                   call("search_code_workspace", {{"query", "return"}})),
        reply_text(answer),
    });
    const std::vector<Event> events = play_rounds("Add an intro page to the docs please");

    // On disk and in the memory document.
    EXPECT_EQ(read_file(root() / "docs" / "guide" / "intro.md"), "Intro\n");
    const Json document = memory_document();
    // The structure maps a folder to the names of the files written in it. Only the file written
    // in this turn is there; the indexed src/app.py and README.md are not.
    EXPECT_EQ(document["project_v1"]["file_structure"], Json({{"docs/guide", {"intro.md"}}})) << document;
    EXPECT_EQ(document["snippet"], "Haiku says: a demo app.");
    EXPECT_EQ(document["workspace_summary"], "Haiku says: a demo app.");
    EXPECT_NE(document.value("workspace_history", "").find("Haiku says: a demo app."), std::string::npos);

    // What the user saw: progress lines, the write's confirmation, one ping per round, the answer
    // in pieces of 240 characters, the end.
    const std::vector<std::string> deltas = deltas_of(events);
    // An ASSERT, because the checks below index up to deltas[6] and must not run on a shorter
    // list. The seven are find, read, write, the write's confirmation, search and two answer
    // pieces. The prose "Let me look." and the malformed reply are not among them.
    ASSERT_GE(deltas.size(), 7u);
    EXPECT_EQ(deltas[0], "\U0001F50D Finding `app.py`...\n");
    EXPECT_EQ(deltas[1], "\U0001F4D6 Reading `src/app.py`...\n");
    EXPECT_EQ(deltas[2], "\u270D\uFE0F Writing `docs/guide/intro.md`...\n");
    EXPECT_NE(deltas[3].find("`docs/guide/intro.md`"), std::string::npos) << deltas[3];
    EXPECT_TRUE(deltas[3].ends_with("\n"));
    EXPECT_EQ(deltas[4], "\U0001F50E Searching for `return`...\n");
    // Counted in characters, not bytes: the first piece holds 240 characters in 480 bytes, so no
    // two-byte character is split between the pieces.
    EXPECT_EQ(cp_length(deltas[5]), 240u);
    EXPECT_EQ(deltas[5] + deltas[6], answer);
    int pings = 0;
    for (const Event& event : events) pings += event.name == "ping";
    // Five model replies but three pings: find, read, and the write with its search. Neither the
    // malformed reply nor the closing answer adds one.
    EXPECT_EQ(pings, 3);
    EXPECT_EQ(events.back().name, "done");
    // The answer is stored once and whole, though it was sent in two pieces.
    EXPECT_EQ(stored_answers(), std::vector<std::string>({answer}));

    // What the model was sent.
    const std::vector<Json> calls = model_calls();
    ASSERT_EQ(calls.size(), 5u);
    Json keys = Json::array();
    for (const auto& item : calls[0].items()) keys.push_back(item.key());
    // The keys are compared as an array, so their order in the request counts as well as their
    // names. Attachments go with the first request only, as the check on calls[1] shows.
    EXPECT_EQ(keys, Json({"messages", "mode", "pack_id", "model", "provider", "attachments"}));
    EXPECT_EQ(calls[0]["provider"], "anthropic");
    EXPECT_FALSE(calls[1].contains("attachments"));
    const Json& sent = calls[4]["messages"];
    // The seven are system, user, the find result, the read result, the malformed reply, the
    // request to fix it, and the joint result of write and search. Well-formed tool calls are not
    // echoed back as assistant messages; the malformed one is, so that the model can see what to
    // mend.
    ASSERT_EQ(sent.size(), 7u) << sent.dump();
    // A find that matches a single file returns its content at once. The empty line before the
    // closing fence comes from the file's own last newline followed by the one the format adds.
    EXPECT_EQ(
        sent[2]["content"].get<std::string>(),
        "Tool results:\n\n[find_code_workspace_files]: File: src/app.py (2 lines)\n\n```\ndef main():\n    return 1\n\n```"
        "\n\nContinue with the task. If something failed, fix it and retry immediately.");
    EXPECT_TRUE(sent[3]["content"].get<std::string>().starts_with(
        "Tool results:\n\n[read_code_workspace_file]: File: src/app.py (2 lines)"));
    EXPECT_EQ(
        sent[4],
        Json({{"role", "assistant"},
              {"content",
               "{\"tool_name\": \"write_code_workspace_file\", \"parameters\": {\"path\": \"docs/guide/intro.md\""}}));
    EXPECT_TRUE(sent[5]["content"].get<std::string>().starts_with("Your JSON is malformed."));
    // Calls made in one reply share one message, with their results in the order of the calls. The
    // count of 6 bytes is "Intro" and its newline.
    const std::string results = sent[6]["content"];
    EXPECT_NE(results.find("[write_code_workspace_file]: {\n  \"ok\": true,\n  \"workspace_id\": " +
                           std::to_string(workspace_id_) +
                           ",\n  \"path\": \"docs/guide/intro.md\",\n  \"bytes_written\": 6\n}"),
              std::string::npos)
        << results;
    EXPECT_NE(results.find("\n\n[search_code_workspace]: Found 1 matches:\n\nsrc/app.py:2 -     return 1"),
              std::string::npos)
        << results;
    EXPECT_TRUE(printed("[CODE PACK] Requesting JSON fix (retry 1/3)"));
    EXPECT_TRUE(printed("[CODE PACK] Updated file_structure: added docs/guide/intro.md"));
    EXPECT_TRUE(printed("[CODE PACK] Sent 2 chunks"));
}

TEST_F(CodePackRoundsTest, AFindOfOneFileShowsLargeFilesByTheirFirstLinesAndBinaryFilesAsANote) {
    const std::string line(127, 'x');
    std::string small;
    for (int i = 0; i < 1024; ++i) small += line + "\n";
    // Each line is 127 characters and a newline, 128 bytes, and 1024 of them make 131072. Should
    // the limit change, this stops the test before its boundary files lose their meaning.
    ASSERT_EQ(small.size(), kFoundFileWholeBytes);  // just within the limit
    write_file(root() / "small.txt", small);
    // The single extra byte also starts an unterminated last line, hence 1025 lines and 131073
    // bytes in the expected header.
    write_file(root() / "big.log", small + "y");  // just over it
    // One line of 200001 bytes: cutting to the first 200 lines would not shorten it, so this file
    // needs the cut by bytes.
    write_file(root() / "one.min.js", std::string(200000, 'a') + "\n");
    // The explicit length is needed because the text starts with a zero byte, where a plain C
    // string would end. The literal is in two parts so that the "f" is not read as another hex
    // digit of \x20.
    std::string clip(
        "\0\0\0\x20"
        "ftypisom",
        12);
    for (int i = 0; clip.size() < 1000000; ++i) clip += static_cast<char>((i * 7919) % 251 + 1);
    write_file(root() / "clip.mp4", clip);
    std::string huge;
    while (huge.size() <= 17u * 1024 * 1024) huge += "line " + std::to_string(huge.size()) + "\n";
    write_file(root() / "huge.txt", huge);

    const std::vector<std::string> names = {"small.txt", "big.log", "one.min.js", "clip.mp4", "huge.txt"};
    std::vector<fakes::FakeReply> replies;
    for (const std::string& name : names)
        replies.push_back(reply_text(call("find_code_workspace_files", {{"filename", name}})));
    script(replies);
    const std::vector<Event> events = play_rounds("Look at those files");
    EXPECT_EQ(events.back().name, "done");
    EXPECT_EQ(stored_answers(), std::vector<std::string>({"Done."}));

    const std::vector<Json> calls = model_calls();
    // One request for each file and a last one after the fifth result, which the fallback "Done."
    // answers.
    ASSERT_EQ(calls.size(), names.size() + 1);
    std::vector<std::string> shown;
    // Request i ends with the result of the call made in reply i - 1, so starting at 1 makes
    // shown[k] belong to names[k].
    for (std::size_t i = 1; i < calls.size(); ++i) {
        const std::string sent = calls[i]["messages"].back()["content"];
        const std::string head = "Tool results:\n\n[find_code_workspace_files]: ";
        const std::string tail = "\n\nContinue with the task. If something failed, fix it and retry immediately.";
        // Both ends must match before the cut below, whose length would otherwise wrap around on a
        // message shorter than head and tail together.
        ASSERT_TRUE(sent.starts_with(head) && sent.ends_with(tail)) << sent.substr(0, 200);
        shown.push_back(sent.substr(head.size(), sent.size() - head.size() - tail.size()));
    }
    // Lines are joined without a newline after the last, as in the shown excerpt: 200 lines make
    // 25599 bytes, well under the limit.
    std::string first_lines;
    for (int i = 0; i < 200; ++i) first_lines += (i ? "\n" : "") + line;
    EXPECT_EQ(shown[0], "File: small.txt (1024 lines)\n\n```\n" + small + "\n```");
    EXPECT_EQ(shown[1],
              "File: big.log (1025 lines, 131073 bytes, over the 131072 bytes shown whole: lines 1-200; "
              "read the rest with start_line and end_line)\n\n```\n" +
                  first_lines + "\n```");
    EXPECT_EQ(shown[2],
              "File: one.min.js (1 lines, 200001 bytes, over the 131072 bytes shown whole: the first 131072 "
              "bytes of lines 1-1; read the rest with start_line and end_line)\n\n```\n" +
                  std::string(131072, 'a') + "\n```");
    EXPECT_EQ(shown[3], "File: clip.mp4 (binary, 1000000 bytes; not shown)");
    // A file over the read's own cap ends nothing: the model hears of it in a few lines at most.
    EXPECT_TRUE(shown[4].starts_with("File: huge.txt (")) << shown[4].substr(0, 300);
    // The limit bounds the content, and the extra 1000 bytes leave room for the header and the
    // fences.
    EXPECT_LT(shown[4].size(), kFoundFileWholeBytes + 1000);
}

TEST_F(CodePackRoundsTest, AKeychainCommandIsShownAndLoggedWithoutItsArguments) {
    // The full path and the double space check that the tool is recognised in a form other than
    // plain "security find-generic-password".
    script({reply_text(
        call("run_shell_command", {{"command", "/usr/bin/security  find-generic-password -s bank-login -w"}}))});
    const std::vector<std::string> deltas = deltas_of(play_rounds("Look up the deploy password in my keychain please"));
    EXPECT_NE(std::find(deltas.begin(), deltas.end(),
                        "🖥️ Running `(keychain command; its arguments are not shown)`...\n"),
              deltas.end());
    // The argument must be absent from every delta and every printed line, not just from the
    // progress line checked above.
    for (const std::string& delta : deltas) EXPECT_EQ(delta.find("bank-login"), std::string::npos) << delta;
    for (const std::string& line : lines_) EXPECT_EQ(line.find("bank-login"), std::string::npos) << line;
    EXPECT_TRUE(printed("[SHELL] Running in " + root().string() + ": (keychain command; its arguments are not shown)"));
}

// A workspace command that names or runs the keychain tool: its output is shown to the user (in the
// app only) and never goes to the model, nor into the stored answer. That the jobs it left were
// ended is no keychain output: the model is told.
TEST_F(CodePackRoundsTest, KeychainOutputIsShownToTheUserButNeverSentToTheModel) {
    // Must live until the loop ends, since the command of every case runs the tool it stands in
    // for.
    const irvo::test::FakeKeychainTool keychain_tool(env_);
    struct Case {
        std::string command;
        messaging::TurnOrigin origin;
        std::string shown;
    };
    const std::string placeholder(kKeychainChannelPlaceholder);
    // A command whose text does not show that it runs the tool.
    const std::string hidden =
        "echo " + base64_encode("security find-generic-password -w -s irvo\n") + " | base64 -d | sh";
    // The background sleep outlives the command's own shell, which makes it the leftover job. Its
    // output goes to /dev/null, so it adds nothing to the output shown.
    const std::string leaving_a_job = "sleep 100000 >/dev/null 2>&1 & security find-generic-password -w -s irvo";
    // The hidden command runs from two origins with the same text: the local user sees the output,
    // while the owner's channel gets the placeholder instead.
    for (const Case& c :
         std::vector<Case>{{"security find-generic-password -w -s irvo", messaging::TurnOrigin::local, "s3cr3t-pass"},
                           {hidden, messaging::TurnOrigin::local, "s3cr3t-pass"},
                           {hidden, messaging::TurnOrigin::owner_channel, placeholder},
                           {leaving_a_job, messaging::TurnOrigin::local, "s3cr3t-pass"}}) {
        SCOPED_TRACE(c.command);
        // Without this, the count of model calls and the search through the requests below would
        // include the earlier cases.
        cloud_.clear_requests();
        script({reply_text(call("run_shell_command", {{"command", c.command}}))});
        const std::vector<std::string> deltas =
            deltas_of(play_rounds("Look up the deploy password in my keychain please", c.origin));
        EXPECT_NE(std::find(deltas.begin(), deltas.end(), "```\n" + c.shown + "\n```\n\n"), deltas.end())
            << testing::PrintToString(deltas);
        ASSERT_EQ(model_calls().size(), 2u);
        EXPECT_NE(dumps_ascii(model_calls()[1]).find(std::string(kKeychainOutputWithheld)), std::string::npos);
        // Compares two truth values: the note about ended jobs must be present for the command
        // that left one and absent for the others.
        EXPECT_EQ(dumps_ascii(model_calls()[1]).find(std::string(messaging::kLeftoversEndedNote)) != std::string::npos,
                  c.command == leaving_a_job);
        // Looks through every request the cloud received, not only the model calls. Searching for
        // the first part of the password also catches output that was cut short.
        for (const fakes::RecordedRequest& request : cloud_.requests()) {
            EXPECT_EQ(request.body.find("s3cr3t"), std::string::npos) << request.path;
        }
        for (const std::string& line : lines_) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
        for (const std::string& answer : stored_answers()) EXPECT_EQ(answer.find("s3cr3t"), std::string::npos);
    }
}

TEST_F(CodePackRoundsTest, ARejectionARefusedToolAndRepliesThatNeverBecomeCalls) {
    // A short "no" while the model proposes a call: nothing runs.
    script({reply_text(call("run_shell_command", {{"command", "touch ran.txt"}}))});
    std::vector<std::string> deltas = deltas_of(play_rounds("no, stop"));
    // The refusal is the only delta: no progress line comes before it, so the call was dropped
    // before it was announced.
    EXPECT_EQ(deltas, std::vector<std::string>({"Understood, I won't run that. What would you like to do instead?"}));
    EXPECT_FALSE(std::filesystem::exists(root() / "ran.txt"));
    EXPECT_TRUE(printed("[CODE PACK] User rejected tool execution: 'no, stop'"));

    // A turn relayed from a channel that may not run commands: the model hears why.
    cloud_.clear_requests();
    script({reply_text(call("run_shell_command", {{"command", "touch ran.txt"}}))});
    play_rounds("Please run the build script for me now", messaging::TurnOrigin::restricted_channel);
    EXPECT_FALSE(std::filesystem::exists(root() / "ran.txt"));
    // The closing "Done." is not appended to the message list, so the tool result is still its
    // last entry.
    EXPECT_EQ(messages_.back()["content"],
              "Tool results:\n\n[run_shell_command]: Tool error: run_shell_command is not allowed in this chat\n\n"
              "Continue with the task. If something failed, fix it and retry immediately.");

    // A call that stays unreadable after its fix is shown as it came but stored as a note; a
    // bracket-form call that three retries answer in prose is cut before its "[Tool:".
    const std::string broken = "{\"tool_name\": \"read_code_workspace_file\", \"parameters\": {";
    // One fix is asked for, and the second broken reply is final. A third request would have met
    // the fallback, and the user would have read "Done." instead.
    script({reply_text(broken), reply_text(broken)});
    deltas = deltas_of(play_rounds("Read the app file and tell me more"));
    EXPECT_EQ(deltas, std::vector<std::string>({broken}));
    EXPECT_EQ(stored_answers().back(), "[Attempted to apply code change]");

    cloud_.clear_requests();
    script({reply_text("Writing it now. [Tool: write_code_workspace_file path=a.py]"), reply_text("Sure."),
            reply_text("Of course."), reply_text("Okay [Tool: again]")});
    deltas = deltas_of(play_rounds("Write a.py with a hello function"));
    EXPECT_EQ(deltas, std::vector<std::string>({"Okay"}));
    // The first reply and three retries. The prose replies "Sure." and "Of course." do not end the
    // turn while retries remain; the fourth reply does, cut to "Okay" with the space before the
    // bracket removed.
    EXPECT_EQ(model_calls().size(), 4u);
    EXPECT_TRUE(printed("[CODE PACK] Max malformed retries reached, treating as final response"));
}

TEST_F(CodePackRoundsTest, CloudRefusalsEndTheTurnAndStoreNothing) {
    script({fakes::json_reply(503, R"({"detail": "busy"})")});
    std::vector<Event> events = play_rounds("Explain the app");
    // The text shown to the user ends with a newline, while the error in the "done" event does
    // not.
    EXPECT_EQ(deltas_of(events), std::vector<std::string>({"Cloud chat error (503): busy\n"}));
    EXPECT_EQ(events.back().name, "done");
    EXPECT_EQ(events.back().data, (Json{{"error", "Cloud chat error (503): busy"}}));  // marked as failed

    // The refusal comes after a tool round has run, and its wording differs: it names the round
    // and the status but not the body, which here is not JSON.
    script(
        {reply_text(call("read_code_workspace_file", {{"path", "README.md"}})), fakes::json_reply(429, "slow down")});
    events = play_rounds("Explain the app");
    EXPECT_EQ(deltas_of(events).back(), "Error in round 1: 429");
    EXPECT_EQ(events.back().name, "done");
    EXPECT_TRUE(stored_answers().empty());
}

// The conversation deleted after the model's last answer came back, before it is stored: the
// answer keeps nothing, and the turn ends refused as a turn of a deleted conversation does, not
// with the end of an answer.
TEST_F(CodePackRoundsTest, AnAnswerWhoseConversationWasDeletedIsNotStoredAndEndsRefused) {
    // Calls the delivery step directly instead of play_rounds, so that the deletion falls exactly
    // between the model's answer and its storing.
    run("DELETE FROM conversations WHERE id = $1", conversation_);
    const TurnContext ctx = context("Explain the app");
    Chunks chunks;
    TurnState turn(ctx, chunks);
    CodePackTurn code = code_turn("Explain the app");
    code.current_response = "The app returns 1.";
    bool refused = false;
    // The exception is caught inside the captured function: if it left printed_lines, lines_ would
    // not be assigned and the printed notice could not be checked.
    lines_ = printed_lines([&] {
        try {
            deliver_code_pack_answer(turn, code);
        } catch (const ConversationGone&) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
    const std::vector<Event> events = events_of(chunks.chunks);
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const Event& event) { return event.name == "done"; }));
    EXPECT_TRUE(printed("[CODE PACK] The conversation was deleted: the answer is not stored"));
    EXPECT_EQ(run("SELECT count(*) FROM messages WHERE conversation_id = $1", conversation_)[0][0].as<int>(), 0);
}

TEST_F(CodePackRoundsTest, SixtyRoundsEndTheTurnWithoutAnAnswer) {
    // With no scripted replies, the fallback answers every request with another tool call, so only
    // the limit on rounds can end the turn.
    script({}, reply_text(call("get_project_context", Json::object())));
    const std::vector<Event> events = play_rounds("Keep going until done");
    std::vector<std::string> expected(60, "\U0001F9E0 Loading project context...\n");
    expected.push_back("Max tool rounds reached. Please try again with a simpler request.");
    EXPECT_EQ(deltas_of(events), expected);
    EXPECT_EQ(events.back().name, "done");
    const std::vector<Json> calls = model_calls();
    // The opening request and one after each of the 60 rounds. The last reply proposes a call too,
    // but it is not run: there are only 60 progress lines.
    ASSERT_EQ(calls.size(), 61u);
    EXPECT_EQ(calls.back()["messages"].size(), 62u);  // the system and user messages, 60 results
    EXPECT_TRUE(stored_answers().empty());
}

}  // namespace
}  // namespace irvo::turn::test
