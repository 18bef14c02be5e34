// Code-pack tool rounds: 60 rounds of one tool each on a workspace of 2,000 indexed files, against
// a loopback cloud that answers every call at once, once per tool (find of one file, read, search,
// write). Prints per round the wall time of the round (the model's reply read, the tool run with
// its memory updates, the message list grown and sent), beside the database connections and cloud
// calls it made, a bare loopback round trip of the last round's request body and a bare database
// connect. The 50 ms pause after each progress line is left out (the turn's pause is set to 0).
//
//   code_pack_rounds_bench [--files <n>]
//
// Reaches the database through IRVO_DB_* as the back end does; bench/code_pack_rounds_bench.sh
// starts a throwaway cluster. Works in the database "irvo_code_pack_rounds_bench", dropped at the
// end; the workspace lies in a temporary folder, removed at the end.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pqxx/pqxx>

#include "tarvel/codeedit/codeedit.h"
#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "tarvel/turn/code_pack.h"
#include "tarvel/workspaces/workspaces.h"
#include "bench/bench_support.h"
#include "common/http_client/http_client.h"
#include "common/json/json.h"
#include "bench/pack_settings.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using irvo::Json;
using irvo::bench::Clock;

// The run sets up its database, workspace and fake cloud once, then drives the real round loop
// once per tool. The fake cloud scripts the model: a request naming kModel is answered with the
// current tool's call for that round, so the loop keeps going without a model. Round times come
// from the gaps between pings on the turn's stream, connections from PostgreSQL's session counter
// read before and after, and cloud calls from counters in the fake's handler. The trip and connect
// references come last because they reuse the final request body and are subtracted from the rows
// already gathered.
const std::string kDatabase = "irvo_code_pack_rounds_bench";
const std::string kModel = "claude-opus-4-6";
// Used as the divisor for the per-round figures and in the heading, but not handed to the turn. It
// has to equal the number of rounds run_code_pack_rounds really makes, or connections and cloud
// calls per round come out wrong.
constexpr int kRounds = 60;

// Reads the server's running count of sessions opened on this database, so what matters is the
// difference between two calls. Each call opens a connection of its own to the same database,
// which the caller has to take off.
std::int64_t sessions() {
    pqxx::connection connection(irvo::storage::connection_string(kDatabase));
    pqxx::nontransaction query(connection);
    query.exec("SELECT pg_stat_clear_snapshot()");
    return query.exec_params("SELECT sessions FROM pg_stat_database WHERE datname = $1", kDatabase)[0][0]
        .as<std::int64_t>();
}

// Files of 20 to 60 lines of code, twenty a folder, in folders two levels deep.
void make_tree(const fs::path& root, int files) {
    // The number alone fixes the path: file 437 goes to pkg2 (437 / 200), mod1 (437 / 20 = 21, %
    // 10) as unit_437.py. The read case rebuilds paths with the same arithmetic, so the two must
    // change together.
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("pkg" + std::to_string(i / 200)) / ("mod" + std::to_string(i / 20 % 10));
        fs::create_directories(folder);
        std::ofstream out(folder / ("unit_" + std::to_string(i) + ".py"));
        // Each pass writes a two-line function, and the count runs from 20 to 60: file 437 gets 20
        // + 27 = 47 functions. The minimum of 20 matters to the search case, which looks for the
        // numbers 0 to 19.
        for (int line = 0; line < 20 + i % 41; ++line) {
            out << "def f_" << i << "_" << line << "(x):\n    return x + " << line << "\n";
        }
    }
    // Written after the loop because an ofstream does not create folders; pkg0 comes from unit_0.
    std::ofstream(root / "pkg0" / "needle_marker.py") << "NEEDLE = 'marker'\n";
}

// The turn's stream: kept nowhere, the moment of each ping (a round's tools are done) noted.
class PingClock : public irvo::StreamWriter {
public:
    // The comparison is with the whole chunk, so a ping is noticed when its event line arrives as
    // a write of its own. Joined with its data line it would be missed and two rounds would be
    // timed as one.
    void write(std::string_view chunk) override {
        if (chunk == "event: ping\n") pings.push_back(Clock::now());
    }
    bool client_gone() override { return false; }
    std::vector<Clock::time_point> pings;
};

struct ToolCase {
    const char* name;
    std::function<Json(int round)> call;  // the model's call for a round
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void run_bench(int files) {
    irvo::fakes::FakeCloud cloud;
    std::atomic<int> turn_calls{0}, other_calls{0};
    std::function<Json(int)> next_call;
    std::mutex body_mutex;  // guards last_turn_body, written on the fake's threads
    std::string last_turn_body;
    // Runs on the fake's threads while the turn waits, hence the atomic counters and the mutex
    // around the body. next_call has no lock: it is replaced between runs, not during one.
    cloud.on_request("POST", "/api/local/chat", [&](const irvo::fakes::RecordedRequest& request) {
        const Json body = irvo::parse_json(request.body);
        // Requests naming another model are side work, such as memory updates. They get plain
        // prose and their own counter, so they don't advance the round number.
        if (body.value("model", "") != kModel) {
            ++other_calls;
            return irvo::fakes::chat_reply("A demo codebase of many small modules.");
        }
        // The value before the increment is the round, counted from 0.
        const int round = turn_calls++;
        {
            std::lock_guard lock(body_mutex);
            last_turn_body = request.body;
        }
        return irvo::fakes::chat_reply(irvo::dumps_ascii(next_call(round)));
    });

    irvo::core::Settings settings = irvo::bench::pack_settings("code");
    settings.CLOUD_BASE_URL = cloud.base_url();
    irvo::core::install_settings(settings);

    irvo::test::TempFolder folder;
    make_tree(folder.path(), files);
    irvo::UserId user_id;
    irvo::ConversationId conversation_id;
    std::int64_t workspace_id = 0;
    irvo::bench::quietly([&] {
        irvo::storage::init_db();
        user_id = irvo::storage::ensure_local_user_id();
        irvo::storage::upsert_local_settings(user_id, std::string("sk-bench"));
        conversation_id = irvo::storage::create_conversation(user_id, std::string("bench"));
        irvo::storage::DbScope scope = irvo::storage::db();
        workspace_id =
            scope
                .exec("INSERT INTO workspaces (user_id, title, root_path) VALUES ($1, 'bench', $2) RETURNING id",
                      user_id, folder.path().string())[0][0]
                .as<std::int64_t>();
        // Committed before indexing, since another connection cannot see the new row until then.
        scope.commit();
        irvo::workspaces::index_code_workspace(workspace_id);
    });

    const auto call = [](const char* tool, Json parameters) {
        return Json{{"tool_name", tool}, {"parameters", parameters}};
    };
    const std::vector<ToolCase> cases = {
        {"find (one match, read whole)",
         [&](int) {
             return call("find_code_workspace_files", {{"pattern", "needle_marker.py"}});
         }},
        {"read",
         [&](int r) {
             // The step of 31 spreads the reads over the folders. With 2,000 files the 60 rounds
             // reach 59 * 31 = 1829 without wrapping, so no file is read twice; round 10 reads
             // pkg1/mod5/unit_310.py.
             const int i = r * 31 % files;
             return call("read_code_workspace_file",
                         {{"path", "pkg" + std::to_string(i / 200) + "/mod" + std::to_string(i / 20 % 10) + "/unit_" +
                                       std::to_string(i) + ".py"}});
         }},
        {"search (rg, 20 hits listed)",
         [&](int r) {
             // Every generated file has functions 0 to 19, so each of these queries finds matches
             // throughout the tree.
             return call("search_code_workspace", {{"query", "return x + " + std::to_string(r % 20)}});
         }},
        {"write (+ memory updates)",
         [&](int r) {
             // A new path each round, so each write creates a file. As the last case, it leaves
             // the tree unchanged for the others.
             return call("write_code_workspace_file",
                         {{"path", "docs/note_" + std::to_string(r) + ".md"}, {"content", "note\n"}});
         }},
    };

    struct Row {
        const char* tool;
        double p50, average, connections, cloud_calls, list_kb;
    };
    std::vector<Row> rows;
    double last_body_kb = 0;
    for (const ToolCase& tool : cases) {
        // Counters and next_call are set before the turn starts, so its first request is round 0
        // of this tool.
        turn_calls = 0;
        other_calls = 0;
        next_call = tool.call;
        irvo::turn::TurnContext ctx;
        ctx.user_id = user_id;
        ctx.conversation_id = conversation_id;
        ctx.mode_tag = "fast";
        ctx.conversation_watch = std::make_shared<irvo::storage::ConversationWatch>(user_id, conversation_id);
        PingClock out;
        irvo::turn::TurnState turn(ctx, out);
        turn.local_api_key = "sk-bench";
        irvo::turn::CodePackTurn code;
        code.workspace_id = workspace_id;
        code.model_name = kModel;
        code.messages = Json::array({Json{{"role", "system"}, {"content", "You edit code."}},
                                     Json{{"role", "user"}, {"content", "Work through the codebase"}}});
        code.progress_pause = std::chrono::milliseconds(0);

        // Taken before the clock starts, so this connection is not part of the first round's time.
        const std::int64_t before = sessions();
        Clock::time_point started;
        irvo::bench::quietly([&] {
            started = Clock::now();
            irvo::turn::run_code_pack_rounds(turn, code);
        });
        // If the first reading gives 100 and the run opens 4 connections, the second gives 105
        // with its own, and 105 - 100 - 1 = 4.
        const std::int64_t connections = sessions() - before - 1;  // the reading connection itself

        std::vector<double> rounds;
        // The first round is measured from the start of the run, later ones from the ping before:
        // pings at 12, 20 and 29 ms give rounds of 12, 8 and 9 ms. Work after the last ping is not
        // counted.
        Clock::time_point previous = started;
        for (const Clock::time_point& ping : out.pings) {
            rounds.push_back(ms(ping - previous));
            previous = ping;
        }
        double total = 0;
        for (double r : rounds) total += r;
        {
            std::lock_guard lock(body_mutex);
            last_body_kb = static_cast<double>(last_turn_body.size()) / 1024.0;
        }
        rows.push_back({tool.name, irvo::bench::median(rounds), total / static_cast<double>(rounds.size()),
                        static_cast<double>(connections) / kRounds,
                        static_cast<double>(turn_calls + other_calls) / kRounds, last_body_kb});
    }

    // References measured in the same run.
    std::vector<double> trips, connects;
    irvo::HttpOptions options;
    for (int i = 0; i < 30; ++i) {
        // The replayed body names kModel, so the handler calls next_call again; an empty object
        // keeps the reply small. The counters it moves were already copied into the rows.
        next_call = [](int) { return Json::object(); };
        const Clock::time_point start = Clock::now();
        irvo::http_post_json(cloud.base_url() + "/api/local/chat", last_turn_body, options);
        trips.push_back(ms(Clock::now() - start));
        const Clock::time_point open = Clock::now();
        irvo::storage::DbScope scope = irvo::storage::db();
        scope.exec("SELECT 1");
        // Taken while the scope is still open, so ending it is not part of the connect time.
        connects.push_back(ms(Clock::now() - open));
    }
    const double trip = irvo::bench::median(trips);
    const double connect = irvo::bench::median(connects);
    std::printf("code-pack tool rounds: %d rounds per tool on %d indexed files, cloud answering at once\n", kRounds,
                files);
    std::printf("%-30s %12s %12s %14s %12s %12s %16s\n", "tool", "ms/round p50", "ms/round avg", "db conn/round",
                "cloud/round", "list end KB", "ms left (p50)*");
    // The last column is an estimate: a 12 ms median with 2 connections at 3 ms and 1.5 calls at 2
    // ms leaves 12 - 6 - 3 = 3 ms.
    for (const Row& row : rows) {
        std::printf("%-30s %12.2f %12.2f %14.2f %12.2f %12.1f %16.2f\n", row.tool, row.p50, row.average,
                    row.connections, row.cloud_calls, row.list_kb,
                    row.p50 - row.connections * connect - row.cloud_calls * trip);
    }
    std::printf(
        "reference: loopback cloud round trip with the last request body (%.1f KB): %.2f ms p50; "
        "database connect + SELECT 1 through db(): %.2f ms p50\n"
        "* p50 less db conn/round x connect and cloud/round x round trip: the tool's own work (file "
        "system, rg, statements) and the turn's (extraction, message list)\n",
        last_body_kb, trip, connect);
}

}  // namespace

int main(int argc, char** argv) {
    int files = 2000;
    // Arguments are taken in pairs, so a last one without a partner is not looked at: a bare
    // --files runs with the default.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--files") {
            files = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: code_pack_rounds_bench [--files <n>]\n");
            return 1;
        }
    }
    try {
        // Clears what an interrupted run left behind; FORCE ends sessions still attached, which
        // would otherwise block the drop.
        irvo::bench::run_on_maintenance("DROP DATABASE IF EXISTS " + kDatabase + " WITH (FORCE)");
        irvo::bench::run_on_maintenance("CREATE DATABASE " + kDatabase + " TEMPLATE template1");
        ::setenv("IRVO_DB_NAME", kDatabase.c_str(), 1);
        run_bench(files);
        // Not reached when run_bench throws; the database then stays until the next run drops it.
        irvo::bench::run_on_maintenance("DROP DATABASE IF EXISTS " + kDatabase + " WITH (FORCE)");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "code_pack_rounds_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
