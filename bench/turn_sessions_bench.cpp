// Database sessions of a chat turn: a plain turn, a project turn, and code-pack turns of one and of
// twenty shell rounds, each on POST "/api/chat/stream" of a running embrix against a loopback fake
// cloud that answers at once. Counted, not timed: the database's own count of sessions
// (pg_stat_database.sessions), read once every connection of the turn has ended, less those of the
// relay's passes meanwhile (each reads the cloud key on a session of its own, then connects to the
// cloud; the fake cloud accepts the key, so the relay holds its first connection). For each kind, the
// first turn of a conversation (after one turn of the kind in another conversation, so that what a
// server makes once is made) and the average over the turns of one conversation (its summary and
// title turns among them). Builds side by side: each --embrix names another build's program, whose
// column comes before this build's.
//
//   turn_sessions_bench [--turns 10] [--embrix <label>=<program>]...
//
// Reaches the database through IRVO_DB_* as the back
// end does; bench/turn_sessions_bench.sh starts a throwaway cluster. Works in the database
// "irvo_turn_sessions_bench", made afresh for each server and dropped at the end.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pqxx/pqxx>

#include "tarvel/storage/storage.h"
#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "common/files/files.h"
#include "common/json/json.h"
#include "tests/fakes/code_pack_model.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/fakes/turn_script.h"

namespace {

namespace fs = std::filesystem;
using irvo::Json;
using irvo::bench::Answer;
using irvo::bench::BenchServer;
using irvo::bench::Clock;
using irvo::fakes::CodePackModel;

const std::string kDatabase = "irvo_turn_sessions_bench";
// A question (which calls for the recall) and an answer, both long enough for vector memory.
const std::string kQuestion =
    "What did we settle about the harbour gate's opening hours and the tide tables for the spring "
    "festival week, and who keeps the keys?";
const std::string kAnswer =
    "The gate opens at six and closes at ten during the festival week; the harbour master keeps the "
    "keys, and the tide tables for the week are pinned in the office beside the chart of the bay. "
    "Ask the office for a copy of the tables if you need one for the boats.";
const std::string kProjectQuestion = "What does hours.txt say about the harbour gate's opening hours?";
const std::string kWorkspaceRequest = "Look around the workspace";

// One build's figures for one kind of turn.
struct Figures {
    std::int64_t first = 0;
    double average = 0;
};

const char* const kKinds[] = {"plain", "project", "code pack, 1 shell round", "code pack, 20 shell rounds"};

// The sessions the database has counted, read once no connection but the reader's own is open: a
// closed connection's backend counts its session as it ends.
class SessionReader {
public:
    SessionReader() : connection_(irvo::storage::connection_string(kDatabase)) {}

    std::int64_t settled() {
        static const std::string others_open =
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()";
        static const std::string sessions = "SELECT sessions FROM pg_stat_database WHERE datname = current_database()";
        for (const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);;) {
            pqxx::nontransaction query(connection_);
            if (query.exec(others_open)[0][0].as<std::int64_t>() == 0) {
                return query.exec(sessions)[0][0].as<std::int64_t>();
            }
            if (Clock::now() > deadline) throw std::runtime_error("the server's connections did not end within 60 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    pqxx::connection connection_;
};

// A server of one pack for the kinds of turn that it serves, with the cloud key stored.
class TurnServer {
public:
    TurnServer(const std::string& embrix, const std::string& pack)
        : server_(embrix, kDatabase, std::chrono::seconds(300), pack) {
        irvo::storage::upsert_local_settings(irvo::storage::ensure_local_user_id(), std::string(kKey));
        server_.cloud.relay_token(kKey);
    }

    BenchServer& server() { return server_; }

    std::int64_t new_conversation(const Json& body = Json{{"title", "New chat"}}) {
        const Answer answer = server_.post_json("/api/conversations", irvo::dumps_compact(body));
        if (answer.status != 200) throw std::runtime_error("conversation: " + answer.body);
        return irvo::parse_json(answer.body).at("id").get<std::int64_t>();
    }

    // One turn, read to its end; throws unless it answered.
    void turn(std::int64_t conversation, const std::string& message, const Json& more = Json::object()) {
        Json body = {{"message", message}, {"conversation_id", conversation}};
        body.update(more);
        const Answer answer = server_.post_json("/api/chat/stream", irvo::dumps_compact(body));
        if (answer.status != 200 || answer.body.find("\"error\"") != std::string::npos) {
            throw std::runtime_error("turn: " + std::to_string(answer.status) + " " + answer.body);
        }
    }

    // The first turn of a conversation after one in another conversation, and the average of
    // `turns` turns of one conversation, each turn sent by `send` (before each one, `before_each`).
    using Send = std::function<void(std::int64_t conversation)>;
    Figures count(int turns, const std::function<std::int64_t()>& conversation, const Send& send,
                  const std::function<void()>& before_each = {}) {
        const auto counted_turn = [&](std::int64_t in) {
            if (before_each) before_each();
            const std::int64_t before = sessions_.settled();
            const int relay_before = server_.cloud.relay_connections();
            send(in);
            const std::int64_t after = sessions_.settled();
            return after - before - (server_.cloud.relay_connections() - relay_before);
        };
        counted_turn(conversation());
        Figures figures;
        figures.first = counted_turn(conversation());
        const std::int64_t counted = conversation();
        std::int64_t opened = 0;
        for (int i = 0; i < turns; ++i) opened += counted_turn(counted);
        figures.average = static_cast<double>(opened) / turns;
        return figures;
    }

private:
    static constexpr const char* kKey = "sk-bench";

    BenchServer server_;
    SessionReader sessions_;
};

// The figures of one build, in the order of kKinds.
std::vector<Figures> measure(const std::string& embrix, int turns) {
    std::vector<Figures> figures;
    {
        TurnServer general(embrix, "general");
        irvo::fakes::FakeCloud& cloud = general.server().cloud;
        for (const char* path : {"/api/local/chat", "/api/local/web_search"}) {
            cloud.on_request("POST", path, irvo::fakes::turn_script({irvo::fakes::replies(kAnswer)}));
        }
        figures.push_back(general.count(
            turns, [&] { return general.new_conversation(); },
            [&](std::int64_t conversation) { general.turn(conversation, kQuestion); }));

        const std::int64_t project = general.server().new_project("Harbour");
        const Answer uploaded =
            general.server().post_file("/api/projects/" + std::to_string(project) + "/files", "hours.txt",
                                       "The harbour gate opens at six and closes at ten in the festival week.\n");
        if (uploaded.status != 200) throw std::runtime_error("upload: " + uploaded.body);
        for (const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
             general.server().program().log().find("[PROJECT INGEST] hours.txt: ") == std::string::npos;) {
            if (Clock::now() > deadline) throw std::runtime_error("no ingestion:\n" + general.server().program().log());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        figures.push_back(general.count(
            turns,
            [&] {
                return general.new_conversation(Json{{"title", "Harbour"}, {"project_id", project}});
            },
            [&](std::int64_t conversation) { general.turn(conversation, kProjectQuestion); }));
    }
    {
        CodePackModel model;  // outlives the server that asks it
        irvo::TempDirectory workspace;
        std::ofstream(workspace.path() / "README.md") << "# Harbour\n";
        TurnServer code(embrix, "code");
        model.serve(code.server().cloud);
        const Answer created = code.server().post_json(
            "/api/code/workspaces",
            irvo::dumps_compact(Json{{"title", "Harbour"}, {"root_path", workspace.path().string()}}));
        if (created.status != 200) throw std::runtime_error("workspace: " + created.body);
        const Json in_workspace = {{"workspace_id", irvo::parse_json(created.body)["workspace"]["id"]}};
        for (const int rounds : {1, 20}) {
            const auto script = [&] {
                std::vector<irvo::fakes::FakeReply> replies;
                for (int i = 0; i < rounds; ++i) {
                    replies.push_back(CodePackModel::reply_text(
                        CodePackModel::call("run_shell_command", {{"command", "echo round " + std::to_string(i)}})));
                }
                replies.push_back(CodePackModel::reply_text("The workspace holds a README."));
                model.script(std::move(replies));
            };
            figures.push_back(code.count(
                turns, [&] { return code.new_conversation(); },
                [&](std::int64_t conversation) { code.turn(conversation, kWorkspaceRequest, in_workspace); }, script));
        }
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    int turns = 10;
    std::vector<std::pair<std::string, std::string>> builds;  // label, embrix
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        const std::string::size_type equals = value.find('=');
        if (flag == "--turns" && std::atoi(value.c_str()) > 0) {
            turns = std::atoi(value.c_str());
        } else if (flag == "--embrix" && equals != std::string::npos && equals > 0) {
            builds.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            std::fprintf(stderr, "usage: turn_sessions_bench [--turns 10] [--embrix <label>=<program>]...\n");
            return 1;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "usage: turn_sessions_bench [--turns 10] [--embrix <label>=<program>]...\n");
        return 1;
    }
    builds.emplace_back("this build", (fs::path(IRVO_BINARY_DIR) / "embrix").string());

    std::vector<std::vector<Figures>> figures;
    const int status = irvo::bench::run_then_drop("turn_sessions_bench", kDatabase, [&] {
        for (const auto& [label, embrix] : builds) {
            std::fprintf(stderr, "measuring %s (%s)\n", label.c_str(), embrix.c_str());
            figures.push_back(measure(embrix, turns));
        }
    });
    if (status != 0) return status;

    std::printf(
        "database sessions per chat turn (pg_stat_database.sessions once the turn's connections ended),\n"
        "the cloud answering at once; first turn of a conversation / average over %d turns of one\n",
        turns);
    int width = 14;  // a column: its label, or "first / average"
    for (const auto& build : builds) width = std::max(width, static_cast<int>(build.first.size()));
    std::printf("%-28s", "kind");
    for (const auto& build : builds) std::printf("  %*s", width, build.first.c_str());
    std::printf("\n");
    for (std::size_t kind = 0; kind < std::size(kKinds); ++kind) {
        std::printf("%-28s", kKinds[kind]);
        for (const std::vector<Figures>& build : figures) {
            char cell[32];
            std::snprintf(cell, sizeof cell, "%lld / %.1f", static_cast<long long>(build[kind].first),
                          build[kind].average);
            std::printf("  %*s", width, cell);
        }
        std::printf("\n");
    }
    return 0;
}
