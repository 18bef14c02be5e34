// The database sessions of one turn of each kind, counted by the database's own statistics once
// the turn's connections have ended: a plain turn, a project turn, and code-pack turns of one and
// of twenty shell rounds. The turn looks whether its conversation is still there before each cloud
// call and after each chat call, and none of those looks opens a session: each kind stays within
// the sessions of the steps that need the database.
//
// The server's relay reads the cloud key on a session of its own at the start of each of its
// passes, on its own clock: 30 s after a pass that found no key or whose key the cloud refused, a
// back-off after a failed connection. Those sessions are not the turn's, and a slow turn sees one
// of them: here the key is stored before the server starts and the fake cloud accepts it, so the
// relay reads it once, before anything is counted, and holds its connection; a reconnect during a
// turn (its connection lost) reads it once more, and is taken off that turn's count.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/chat/embrix_chat_fixture.h"
#include "tests/fakes/code_pack_model.h"
#include "tests/projects/project_app.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/database_watcher.h"
#include "tests/support/file_text.h"

namespace irvo::chat::test {
namespace {

using fakes::CodePackModel;

// A question (which calls for the recall) and an answer, both long enough for vector memory.
const std::string kTurnQuestion =
    "What did we settle about the harbour gate's opening hours and the tide tables for the spring "
    "festival week, and who keeps the keys?";
const std::string kTurnAnswer =
    "The gate opens at six and closes at ten during the festival week; the harbour master keeps the "
    "keys, and the tide tables for the week are pinned in the office beside the chart of the bay. "
    "Ask the office for a copy of the tables if you need one for the boats.";

class TurnSessions : public EmbrixChat {
protected:
    static constexpr const char* kKey = "sk-test";

    void SetUp() override {
        EmbrixChat::SetUp();
        storage::test::use_pack("general");
        storage::test::printed_lines(storage::init_db);
        storage::upsert_local_settings(storage::ensure_local_user_id(), kKey);
        cloud_.relay_token(kKey);
    }

    fakes::FakeReply turn_reply_for(const fakes::RecordedRequest&) override { return fakes::chat_reply(kTurnAnswer); }

    // Starts the server of `pack` and waits until its relay is connected with the stored key.
    void start_quiet(const std::string& pack) {
        ASSERT_NO_FATAL_FAILURE(start(pack, kKey));
        ASSERT_TRUE(cloud_.wait_until([&] { return log().find("[WS_CLIENT] Connected!") != std::string::npos; }, 60s))
            << log();
    }

    // The sessions the server opened for the turn that `send` ran, read once they have all ended:
    // those of the relay's passes meanwhile (each reads the key, then connects) left out.
    std::int64_t sessions_of(irvo::test::DatabaseWatcher& watcher, const std::function<void()>& send) {
        const std::int64_t before = watcher.settled_sessions("the server's");
        const int relay_before = cloud_.relay_connections();
        send();
        const std::int64_t after = watcher.settled_sessions("the turn's");
        return after - before - (cloud_.relay_connections() - relay_before);
    }

    void ask(std::int64_t cid, const std::string& message, const Json& more = Json::object()) {
        Json body = {{"message", message}, {"conversation_id", cid}};
        body.update(more);
        const StreamReply reply = chat(body);
        ASSERT_EQ(reply.status, 200) << reply.body;
        ASSERT_TRUE(reply.complete) << reply.body;
        ASSERT_EQ(reply.body.find("\"error\""), std::string::npos) << reply.body;
    }
};

// Each kind's sessions, with the most it may open: the sessions of the steps that need the
// database, as many as the turn opened before it looked at its conversation. A plain turn reads its
// intake on one, stores the user's message on one, reads the history on one, runs the recall on
// one, reads the cloud key on one, stores the answer on one, counts the messages on one (the
// summary step) and stores each message's vector memory on one. A project turn runs no recall and
// adds the steps that gather its project's context. A code-pack turn sets up its workspace, and
// each shell round adds the workspace steps of its command. The first turn of each kind runs once
// before it is counted, in a conversation of its own, so that what a server makes once (the
// project file's summary) is made.
TEST_F(TurnSessions, EachKindOpensNoMoreSessionsThanItsSteps) {
    struct Row {
        std::string kind;
        std::int64_t most;
        std::int64_t opened = -1;
    };
    std::vector<Row> rows = {
        {"plain", 9}, {"project", 15}, {"code pack, 1 shell round", 12}, {"code pack, 20 shell rounds", 50}};

    ASSERT_NO_FATAL_FAILURE(start_quiet("general"));
    {
        irvo::test::DatabaseWatcher watcher;
        ASSERT_NO_FATAL_FAILURE(ask(new_conversation(), kTurnQuestion));
        const std::int64_t plain = new_conversation();
        rows[0].opened = sessions_of(watcher, [&] { ASSERT_NO_FATAL_FAILURE(ask(plain, kTurnQuestion)); });

        const http_test::Reply made = http_test::call(port_, "POST", "/api/projects", R"({"name":"Harbour"})");
        ASSERT_EQ(made.status, 200) << made.body;
        const std::int64_t project = made.json().at("project").at("id").get<std::int64_t>();
        const http_test::Reply uploaded =
            projects::test::post_file(port_, "/api/projects/" + std::to_string(project) + "/files", "hours.txt",
                                      "The harbour gate opens at six and closes at ten in the festival week.\n");
        ASSERT_EQ(uploaded.status, 200) << uploaded.body;
        ASSERT_TRUE(eventually([&] { return log().find("[PROJECT INGEST] hours.txt: ") != std::string::npos; }))
            << log();
        const std::string question = "What does hours.txt say about the harbour gate's opening hours?";
        const Json in_project = {{"title", "Harbour"}, {"project_id", project}};
        // The file's summary is made once, by the first project turn; one whose summary failed (on a
        // loaded machine a database connection may not open in time) leaves it to the next turn, so
        // first turns run until it is stored.
        const auto summarised = [&] {
            return !storage::test::run("SELECT 1 FROM project_file_summaries WHERE project_id = $1", project).empty();
        };
        for (int first_turns = 0; first_turns < 3 && !summarised(); ++first_turns) {
            ASSERT_NO_FATAL_FAILURE(ask(new_conversation(in_project), question));
        }
        ASSERT_TRUE(summarised()) << log();
        const std::int64_t project_chat = new_conversation(in_project);
        rows[1].opened = sessions_of(watcher, [&] { ASSERT_NO_FATAL_FAILURE(ask(project_chat, question)); });
    }

    CodePackModel model;
    model.serve(cloud_);
    irvo::test::TempFolder workspace;
    irvo::test::write_file(workspace.path() / "README.md", "# Harbour\n");
    ASSERT_NO_FATAL_FAILURE(start_quiet("code"));
    {
        irvo::test::DatabaseWatcher watcher;
        const http_test::Reply created =
            http_test::call(port_, "POST", "/api/code/workspaces",
                            dumps_compact(Json{{"title", "Harbour"}, {"root_path", workspace.path().string()}}));
        ASSERT_EQ(created.status, 200) << created.body << log();
        const Json in_workspace = {{"workspace_id", created.json()["workspace"]["id"]}};
        const auto shell_rounds = [&](int rounds) {
            std::vector<fakes::FakeReply> replies;
            for (int i = 0; i < rounds; ++i) {
                replies.push_back(CodePackModel::reply_text(
                    CodePackModel::call("run_shell_command", {{"command", "echo round " + std::to_string(i)}})));
            }
            replies.push_back(CodePackModel::reply_text("The workspace holds a README."));
            model.script(std::move(replies));
        };
        shell_rounds(1);
        ASSERT_NO_FATAL_FAILURE(ask(new_conversation(), "Look around the workspace", in_workspace));
        for (const int rounds : {1, 20}) {
            shell_rounds(rounds);
            const std::int64_t cid = new_conversation();
            rows[rounds == 1 ? 2 : 3].opened = sessions_of(
                watcher, [&] { ASSERT_NO_FATAL_FAILURE(ask(cid, "Look around the workspace", in_workspace)); });
        }
    }

    program_.reset();  // the server ends before the model it asks goes

    std::ostringstream table;
    for (const Row& row : rows) table << row.kind << ": " << row.opened << " (at most " << row.most << ")\n";
    RecordProperty("sessions", table.str());
    for (const Row& row : rows) {
        EXPECT_GE(row.opened, 1) << table.str();
        EXPECT_LE(row.opened, row.most) << table.str();
    }
}

}  // namespace
}  // namespace irvo::chat::test
