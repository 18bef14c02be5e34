/*
 * Runs the server program against a database cluster that is stopped and started again beneath it,
 * and checks over HTTP that requests get 503 during the outage and 200 afterwards, with the server
 * process never restarted. OwnCluster drives the shell functions of common.sh through bash. The
 * server is told the cluster's socket folder and port once, in its environment, so both must stay
 * the same across a stop and start. How often the log holds the start hint shows how many outages
 * were told.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/process/process.h"
#include "tests/http/http_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until_serving.h"

namespace irvo::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kCommon = fs::path(IRVO_SOURCE_DIR) / "scripts" / "common.sh";

// A database cluster of this test's own, which it stops and starts again under a running server
// (the suite's shared test cluster stays untouched).
class OwnCluster {
public:
    OwnCluster() {
        // The port stays this test's own while the cluster is down (it is bound again on start).
        port_ = irvo::test::free_port();
        // The steps are chained with &&, so a failed one skips the echo and makes the script fail.
        // mktemp creates the folder with mode 700; 755 lets other accounts reach into it.
        const ProcessResult made = script(R"(dir=$(mktemp -d /tmp/irvo-outage.XXXXXX) && chmod 755 "$dir" &&
            irvo_pg_initdb "$dir/data" "$dir/sockets" &&
            irvo_pg_start "$dir/data" "$dir/sockets" "$1" "$dir/server.log" -c fsync=off &&
            irvo_pg_prepare_role "$dir/sockets" "$1" irvo_test unused >/dev/null && echo "$dir")",
                                          {std::to_string(port_)});
        if (!made.ok()) {
            throw std::runtime_error("cannot make a cluster: " + made.stderr_text);
        }
        // Only the first line of output is the folder, so the steps before the echo must print
        // nothing to stdout; the role step's output is discarded for that reason.
        dir_ = made.stdout_text.substr(0, made.stdout_text.find('\n'));
    }
    ~OwnCluster() {
        // The server must end before its data folder is removed. The test may already have stopped
        // it, so the result of stopping is not looked at.
        stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // A copy would stop the same cluster and delete the same folder a second time.
    OwnCluster(const OwnCluster&) = delete;
    OwnCluster& operator=(const OwnCluster&) = delete;

    void stop() { script(R"(irvo_pg_stop "$1/data")", {dir_}); }
    bool start() {
        return script(R"(irvo_pg_start "$1/data" "$1/sockets" "$2" "$1/server.log" -c fsync=off)",
                      {dir_, std::to_string(port_)})
            .ok();
    }
    std::string sockets() const { return dir_ + "/sockets"; }
    int port() const { return port_; }

private:
    static ProcessResult script(const std::string& text, std::vector<std::string> args) {
        ProcessSpec spec;
        // bash -c takes the first argument after the text as $0, so common.sh is sourced from
        // there and args begin at $1: start() passes the folder as $1 and the port as $2.
        spec.argv = {"bash", "-c", "source \"$0\"; " + text, kCommon.string()};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.timeout = 180s;
        return run_process(spec);
    }

    std::string dir_;
    int port_ = 0;
};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(DatabaseUnavailable, RequestsAnswer503WhileTheDatabaseIsDownAndTheServerRecoversByItself) {
    OwnCluster cluster;
    irvo::test::TempFolder home;
    irvo::test::TempFolder logs;
    const int port = irvo::test::free_port();
    // Declared last, the server is destroyed first, while its cluster, home and log folder still
    // exist.
    irvo::test::RunningProgram server(fs::path(IRVO_BINARY_DIR) / "embrix",
                                      {{"HOME", home.path().string()},
                                       {"IRVO_PORT", std::to_string(port)},
                                       {"IRVO_LOCAL_PACK", "general"},
                                       {"IRVO_DB_HOST", cluster.sockets()},
                                       {"IRVO_DB_PORT", std::to_string(cluster.port())},
                                       {"IRVO_DB_USER", "irvo_test"},
                                       {"IRVO_DB_NAME", std::nullopt},
                                       {"IRVO_CLOUD_BASE_URL", "http://127.0.0.1:1"}},
                                      logs.path() / "embrix.log");
    ASSERT_TRUE(irvo::test::wait_until_serving(server, port, "/api/conversations"));

    cluster.stop();
    const std::string hint = "bash scripts/embedded-db.sh start";
    for (const char* path : {"/api/conversations", "/api/projects"}) {
        const http_test::Reply down = http_test::call(port, "GET", path);
        EXPECT_EQ(down.status, 503) << path << ": " << down.body << "\n" << server.log();
        EXPECT_EQ(down.body, R"({"detail":"Database unavailable"})") << path;
    }
    // Two requests failed above, yet the hint stands in the log once.
    EXPECT_EQ(count_of(server.log(), hint), 1u) << "told once per outage:\n" << server.log();

    ASSERT_TRUE(cluster.start());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline && status != 200) {
        status = http_test::call(port, "GET", "/api/conversations").status;
        if (status != 200) {
            std::this_thread::sleep_for(200ms);
        }
    }
    EXPECT_EQ(status, 200) << server.log();

    // A later outage is told again.
    cluster.stop();
    // The 200 above ended the first outage, so this failure opens a second one and the count over
    // the whole log goes from 1 to 2.
    EXPECT_EQ(http_test::call(port, "GET", "/api/conversations").status, 503);
    EXPECT_EQ(count_of(server.log(), hint), 2u) << server.log();
    EXPECT_FALSE(server.exit_status().has_value()) << "the server goes on";
}

}  // namespace
}  // namespace irvo::storage
