#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pqxx/pqxx>

#include "common/process/process.h"
#include "tests/http/http_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_folder.h"

namespace irvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

const fs::path kScripts = fs::path(IRVO_SOURCE_DIR) / "scripts";

// The run command and the key command on an embedded cluster of the test's own: its data folder
// (XDG_DATA_HOME) lies under /tmp, where the database server's account can reach it, and its port
// is free. Whatever a step leaves running is stopped at the end.
class EmbeddedDb : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/irvo-embedded.XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        data_ = name;
        fs::permissions(data_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        env_ = {{"XDG_DATA_HOME", data_.string()},
                {"HOME", home_.path().string()},
                {"IRVO_BUILD_DIR", IRVO_BINARY_DIR},
                {"IRVO_DB_PORT", std::to_string(irvo::test::free_port())},
                {"IRVO_CLOUD_BASE_URL", "http://127.0.0.1:1"},
                {"IRVO_DB_HOST", std::nullopt},
                {"IRVO_DB_USER", std::nullopt},
                {"IRVO_DB_PASSWORD", std::nullopt},
                {"IRVO_DB_NAME", std::nullopt},
                {"IRVO_DB_KEEP", std::nullopt},
                {"IRVO_LOCAL_PACK", std::nullopt}};
    }

    void TearDown() override {
        servers_.clear();
        script("stop");
        std::error_code ignored;
        fs::remove_all(data_, ignored);
    }

    ProcessResult run(std::vector<std::string> argv, const std::string& input = "", Env extra = {}) const {
        ProcessSpec spec;
        spec.argv = std::move(argv);
        spec.stdin_text = input;
        spec.timeout = 600s;
        for (const auto& [name, value] : with(extra)) {
            if (value) {
                spec.env_overrides.emplace_back(name, *value);
            } else {
                spec.env_removed.push_back(name);
            }
        }
        return run_process(spec);
    }

    // embedded-db.sh start|stop|status
    std::string script(const std::string& action) const {
        const ProcessResult result = run({"bash", (kScripts / "embedded-db.sh").string(), action});
        return result.stdout_text + result.stderr_text;
    }

    // Starts the run command; answers its index in servers_ once its ready line is out.
    std::size_t start_server(int port, Env extra = {}) {
        extra.emplace_back("IRVO_PORT", std::to_string(port));
        servers_.push_back(std::make_unique<irvo::test::RunningProgram>(
            kScripts / "run.sh", with(extra), logs_.path() / ("run-" + std::to_string(port) + ".log")));
        return servers_.size() - 1;
    }

    ::testing::AssertionResult wait_ready(std::size_t server) {
        const auto deadline = std::chrono::steady_clock::now() + 600s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (servers_[server]->log().find("[READY] ") != std::string::npos) {
                return ::testing::AssertionSuccess();
            }
            if (const auto status = servers_[server]->exit_status()) {
                return ::testing::AssertionFailure() << "ended with " << *status << ":\n" << servers_[server]->log();
            }
            std::this_thread::sleep_for(20ms);
        }
        return ::testing::AssertionFailure() << "no ready line:\n" << servers_[server]->log();
    }

    // Ends the run command as a service manager (SIGTERM) or Ctrl-C (SIGINT) would, and waits until
    // it has ended.
    std::optional<int> end_server(std::size_t server, int signal = SIGTERM) {
        ::kill(servers_[server]->pid(), signal);
        return servers_[server]->exit_status(120s);
    }

    Env with(const Env& extra) const {
        Env all = env_;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    fs::path data_;
    irvo::test::TempFolder home_;
    irvo::test::TempFolder logs_;
    Env env_;
    std::vector<std::unique_ptr<irvo::test::RunningProgram>> servers_;
};

TEST_F(EmbeddedDb, TheClusterStopsWithItsLastUserAndNeverUnderAnother) {
    // The key command creates and starts the cluster, stores the key and stops the cluster again.
    const ProcessResult stored = run({"bash", (kScripts / "set-cloud-key.sh").string()}, "sk-embedded\n");
    ASSERT_TRUE(stored.ok()) << stored.stdout_text << stored.stderr_text;
    EXPECT_NE(stored.stdout_text.find("Cloud key stored"), std::string::npos) << stored.stdout_text;
    EXPECT_EQ(script("status"), "stopped\n");

    // A second start: the cluster exists and everything is built. Its time is printed, not judged.
    const int first_port = irvo::test::free_port();
    const auto started = std::chrono::steady_clock::now();
    const std::size_t first = start_server(first_port);
    ASSERT_TRUE(wait_ready(first));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cout << "[ timing ] second start of the run command to its ready line: " << took.count() << " s\n";
    RecordProperty("second_start_seconds", std::to_string(took.count()));

    // A second server on another port, asked for a pack that does not exist: it warns at the end
    // of its start-up, with the valid ids, and its ready line names the pack that runs.
    const int second_port = irvo::test::free_port();
    const std::size_t second = start_server(second_port, {{"IRVO_LOCAL_PACK", "sales"}});
    ASSERT_TRUE(wait_ready(second));
    const std::string log = servers_[second]->log();
    const std::size_t warning = log.find(
        "[PACK WARNING] There is no pack 'sales': the general pack runs instead. "
        "Valid pack ids: general, code, legal, realtor, medical, "
        "commercial_realtor, fitness");
    const std::size_t ready = log.find("[READY] ");
    EXPECT_NE(warning, std::string::npos) << log;
    EXPECT_LT(warning, ready) << log;
    EXPECT_NE(log.find("(pack general)", ready), std::string::npos) << log;
    EXPECT_NE(log.find("the front end is not part of this repository", ready), std::string::npos) << log;
    // The relay starts after the ready line.
    EXPECT_LT(ready, log.find("[WS_CLIENT] Background relay thread started")) << log;
    EXPECT_NE(script("status").find("used by 2 running command(s)"), std::string::npos) << script("status");

    // The key command leaves a cluster in use running.
    const ProcessResult again = run({"bash", (kScripts / "set-cloud-key.sh").string()}, "sk-again\n");
    ASSERT_TRUE(again.ok()) << again.stdout_text << again.stderr_text;
    EXPECT_EQ(http_test::call(first_port, "GET", "/api/conversations").status, 200);

    // The first server ends (Ctrl-C: status 130): the second goes on with the database.
    EXPECT_EQ(end_server(first, SIGINT), std::optional<int>(130)) << servers_[first]->log();
    EXPECT_EQ(script("status").rfind("running on", 0), 0u) << script("status");
    EXPECT_EQ(http_test::call(second_port, "GET", "/api/conversations").status, 200) << servers_[second]->log();

    // The last one ends (SIGTERM: status 0): the cluster stops with it.
    EXPECT_EQ(end_server(second), std::optional<int>(0)) << servers_[second]->log();
    EXPECT_EQ(script("status"), "stopped\n");
}

TEST_F(EmbeddedDb, AClusterStartedByHandIsLeftRunning) {
    const std::string started = script("start");
    ASSERT_EQ(script("status").rfind("running on", 0), 0u) << started;
    const int port = irvo::test::free_port();
    const std::size_t server = start_server(port);
    ASSERT_TRUE(wait_ready(server));
    ASSERT_TRUE(end_server(server).has_value()) << servers_[server]->log();
    EXPECT_EQ(script("status").rfind("running on", 0), 0u);
}

// The machine's memory in MB as the test reads it: the physical memory, or the control group's
// limit when lower.
long machine_memory_mb() {
    std::ifstream meminfo("/proc/meminfo");
    long mb = 0;
    for (std::string name, unit; meminfo >> name;) {
        long kb = 0;
        meminfo >> kb >> unit;
        if (name == "MemTotal:") mb = kb / 1024;
    }
    for (const char* limit : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
        std::ifstream in(limit);
        long long bytes = 0;
        if (in >> bytes && bytes > 0 && bytes / 1048576 < mb) mb = static_cast<long>(bytes / 1048576);
    }
    return mb;
}

TEST_F(EmbeddedDb, ItsBufferPoolIsAQuarterOfTheMachinesMemoryWithinBoundsWhereFreeHugePagesHoldIt) {
    // {memory MB, free huge pages MB, pool MB}: a quarter, never under PostgreSQL's default of
    // 128 MB nor over 8 GB, when the huge pages hold it with the server's other shared memory
    // (just under and over each bound); PostgreSQL's default otherwise.
    const std::vector<std::array<long, 3>> pools = {
        {0, 0, 128},           {515, 1000, 128},      {516, 1000, 129},        {4096, 100000, 1024},
        {32767, 100000, 8191}, {32768, 100000, 8192}, {1048576, 100000, 8192}, {24100, 0, 128},
        {24100, 6238, 128},    {24100, 6239, 6025},   {1048576, 8459, 128},    {1048576, 8460, 8192}};
    for (const auto& [memory, huge, pool] : pools) {
        const ProcessResult result = run({"bash", "-c", "source \"$1\" && irvo_pg_pool_mb \"$2\" \"$3\"", "pool",
                                          (kScripts / "common.sh").string(), std::to_string(memory),
                                          std::to_string(huge)});
        EXPECT_EQ(result.stdout_text, std::to_string(pool) + "\n")
            << memory << " MB, " << huge << " MB of huge pages: " << result.stderr_text;
    }

    // The free huge pages from a memory report: those reserved by a running server and not yet
    // touched are not free for another; a report without them, or none, gives none.
    const std::vector<std::pair<std::string, std::string>> reports = {
        {"HugePages_Total:    3300\nHugePages_Free:     3300\nHugePages_Rsvd:        0\nHugepagesize:       2048 kB\n",
         "6600"},
        {"HugePages_Free:     3300\nHugePages_Rsvd:     3091\nHugepagesize:       2048 kB\n", "418"},
        {"HugePages_Free:        8\nHugePages_Rsvd:        0\nHugepagesize:    1048576 kB\n", "8192"},
        {"HugePages_Total:       0\nHugePages_Free:        0\nHugePages_Rsvd:        0\nHugepagesize:       2048 kB\n",
         "0"},
        {"MemTotal:       24600000 kB\n", "0"}};
    const fs::path report = data_ / "meminfo";
    for (const auto& [text, mb] : reports) {
        std::ofstream(report) << text;
        const ProcessResult result = run({"bash", "-c", "source \"$1\" && irvo_huge_pages_free_mb \"$2\"", "huge",
                                          (kScripts / "common.sh").string(), report.string()});
        EXPECT_EQ(result.stdout_text, mb + "\n") << text << result.stderr_text;
    }
    fs::remove(report);
    const ProcessResult missing = run({"bash", "-c", "source \"$1\" && irvo_huge_pages_free_mb \"$2\"", "huge",
                                       (kScripts / "common.sh").string(), report.string()});
    EXPECT_EQ(missing.stdout_text, "0\n") << missing.stderr_text;

    // The cluster started on this machine takes the pool that its memory and free huge pages give
    // (as the rule above has it): those pages read before and after its start, as another
    // program may take or give back some meanwhile.
    const long memory = machine_memory_mb();
    const auto pool_for_this_machine = [&] {
        return run({"bash", "-c", "source \"$1\" && irvo_pg_pool_mb \"$2\" \"$(irvo_huge_pages_free_mb)\"", "pool",
                    (kScripts / "common.sh").string(), std::to_string(memory)})
            .stdout_text;
    };
    const std::string before = pool_for_this_machine();
    const std::string started = script("start");
    ASSERT_EQ(script("status").rfind("running on", 0), 0u) << started;
    const fs::path sockets = data_ / "irvo" / "postgres" / "sockets";
    std::string port;
    for (const auto& [name, value] : env_) {
        if (name == "IRVO_DB_PORT") port = *value;
    }
    pqxx::connection connection("host=" + sockets.string() + " port=" + port + " user=irvo dbname=irvo_general");
    pqxx::nontransaction query(connection);
    const long pool_mb =
        query.exec1("SELECT setting::bigint * 8 / 1024 FROM pg_settings WHERE name = 'shared_buffers'")[0].as<long>();
    const std::string after = pool_for_this_machine();
    EXPECT_TRUE(std::to_string(pool_mb) + "\n" == before || std::to_string(pool_mb) + "\n" == after)
        << pool_mb << " MB; machine memory " << memory << " MB; before the start " << before << ", after it " << after;
    EXPECT_EQ(query.exec1("SHOW huge_pages")[0].as<std::string>(), "try");
}

}  // namespace
}  // namespace irvo
