#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <pqxx/pqxx>

#include "common/process/process.h"
#include "tests/http/http_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/free_port.h"
#include "tests/support/running_program.h"
#include "tests/support/taken_port.h"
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

    // The fixture's environment with `extra` in it, an entry of `extra` replacing one of the same name.
    Env with(const Env& extra) const {
        Env all = env_;
        for (const auto& entry : extra) {
            std::erase_if(all, [&](const auto& held) { return held.first == entry.first; });
            all.push_back(entry);
        }
        return all;
    }

    // embedded-db.sh start with `extra` in its environment.
    ProcessResult start_cluster(const Env& extra) const {
        return run({"bash", (kScripts / "embedded-db.sh").string(), "start"}, "", extra);
    }

    // Where the cluster keeps a port it chose itself.
    fs::path kept_port_file() const { return data_ / "irvo" / "db-port"; }

    void keep_port(int port) const {
        fs::create_directories(kept_port_file().parent_path());
        std::ofstream(kept_port_file()) << port << "\n";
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

TEST_F(EmbeddedDb, APortNamedWithIrvoDbPortIsUsedForOneStartOrRefusedAndNeverKept) {
    // A port the cluster chose itself at an earlier start: the one a start without IRVO_DB_PORT takes.
    const int kept = irvo::test::free_port();
    keep_port(kept);
    const irvo::test::TakenPort taken;
    const std::string named = std::to_string(taken.port());

    // Taken by another program: the run command says so before anything is set up, and stops; so
    // does a start by hand. Nothing is created, nothing kept.
    const ProcessResult run_command = run({"bash", (kScripts / "run.sh").string()}, "",
                                          {{"IRVO_DB_PORT", named}, {"IRVO_PORT", std::to_string(irvo::test::free_port())}});
    EXPECT_EQ(run_command.outcome, ProcessOutcome::Exited);
    EXPECT_EQ(run_command.exit_code, 1) << run_command.stderr_text;
    EXPECT_NE(run_command.stderr_text.find("[setup] port " + named + " is already in use: stop the program that uses "
                                           "it, or choose another port for the embedded database with IRVO_DB_PORT"),
              std::string::npos)
        << run_command.stderr_text;
    EXPECT_EQ(run_command.stderr_text.find("built in"), std::string::npos) << "nothing may be set up first";
    const ProcessResult by_hand = start_cluster({{"IRVO_DB_PORT", named}});
    EXPECT_NE(by_hand.exit_code, 0) << by_hand.stderr_text;
    EXPECT_NE(by_hand.stderr_text.find("port " + named + " is already in use"), std::string::npos) << by_hand.stderr_text;
    EXPECT_FALSE(fs::exists(data_ / "irvo" / "postgres")) << by_hand.stderr_text;
    EXPECT_EQ(irvo::test::read_file(kept_port_file()), std::to_string(kept) + "\n");

    // A value that is no port is told as such.
    for (const std::string wrong : {"abc", "0", "65536", "5432x", "1234567"}) {
        const ProcessResult result = start_cluster({{"IRVO_DB_PORT", wrong}});
        EXPECT_NE(result.exit_code, 0) << wrong;
        EXPECT_NE(result.stderr_text.find("IRVO_DB_PORT=" + wrong + " is not a port"), std::string::npos)
            << result.stderr_text;
    }

    // A free port named: the cluster runs there for this start, and the kept port stays as it was.
    const std::string free = std::to_string(irvo::test::free_port());
    const ProcessResult on_free = start_cluster({{"IRVO_DB_PORT", free}});
    ASSERT_EQ(on_free.exit_code, 0) << on_free.stderr_text;
    EXPECT_EQ(script("status").rfind("running on 127.0.0.1:" + free + ",", 0), 0u) << script("status");
    EXPECT_EQ(script("port"), free + "\n");
    EXPECT_EQ(irvo::test::read_file(kept_port_file()), std::to_string(kept) + "\n");

    // While it runs there, another port named is refused and the same one is used.
    const ProcessResult elsewhere = start_cluster({{"IRVO_DB_PORT", std::to_string(irvo::test::free_port())}});
    EXPECT_NE(elsewhere.exit_code, 0);
    EXPECT_NE(elsewhere.stderr_text.find("the embedded database already runs on port " + free), std::string::npos)
        << elsewhere.stderr_text;
    EXPECT_EQ(start_cluster({{"IRVO_DB_PORT", free}}).exit_code, 0);

    // The next start without IRVO_DB_PORT takes the kept port, not the one named before.
    script("stop");
    const ProcessResult unnamed = start_cluster({{"IRVO_DB_PORT", std::nullopt}});
    ASSERT_EQ(unnamed.exit_code, 0) << unnamed.stderr_text;
    EXPECT_EQ(script("status").rfind("running on 127.0.0.1:" + std::to_string(kept) + ",", 0), 0u) << script("status");
}

TEST_F(EmbeddedDb, TheScriptsAndTheTestsPortPickersStayOutsideTheOutgoingRangeAndNeverMeet) {
    // For a range as the kernel states it, the ports each picker takes as {lowest, highest}: the
    // tests' picker (free_port) and the scripts' (irvo_free_port, which the embedded database and
    // the test clusters use). Below the range where 100 ports or more lie there (from 10000 to 19999
    // and from 20000 up); else the lower and the upper half of the ports above it; else their own
    // ports inside it. Linux's default when the range cannot be read. A test program may hold a
    // port it has not bound yet while a script picks one: the two never hand out the same port.
    struct Row {
        std::string range;
        std::pair<int, int> tests;
        std::pair<int, int> scripts;
    };
    const std::vector<Row> rows = {
        {"32768\t60999\n", {10000, 19999}, {20000, 32767}},
        {"20100 60999", {10000, 19999}, {20000, 20099}},
        {"20099 60999", {10000, 19999}, {63268, 65535}},
        {"15000 25000", {10000, 14999}, {45268, 65535}},
        {"10100 60999", {10000, 10099}, {63268, 65535}},
        {"10099 60999", {61000, 63267}, {63268, 65535}},
        {"10000 65000", {65001, 65267}, {65268, 65535}},
        {"1024 30000", {30001, 47767}, {47768, 65535}},
        {"1024 65000", {65001, 65267}, {65268, 65535}},
        {"1024 5000", {10000, 35267}, {35268, 65535}},
        {"1024 65335", {65336, 65435}, {65436, 65535}},
        {"1024 65336", {10000, 19999}, {65436, 65535}},
        {"1024 65337", {10000, 19999}, {20000, 65535}},
        {"garbage", {10000, 19999}, {20000, 32767}}};
    const fs::path range_file = data_ / "ip_local_port_range";
    for (const Row& row : rows) {
        int low = 0;
        int high = 0;
        if (!(std::istringstream(row.range) >> low >> high)) std::tie(low, high) = std::pair(32768, 60999);
        const std::pair<int, int> tests = irvo::test::free_port_bounds(low, high);
        EXPECT_EQ(tests, row.tests) << row.range;

        std::ofstream(range_file) << row.range;
        const ProcessResult result = run(
            {"bash", "-c", "source \"$1\" && irvo_free_port_bounds \"$2\" && for i in $(seq 5); do irvo_free_port \"$2\"; done",
             "pick", (kScripts / "common.sh").string(), range_file.string()});
        std::istringstream out(result.stdout_text);
        std::pair<int, int> scripts;
        out >> scripts.first >> scripts.second;
        EXPECT_EQ(scripts, row.scripts) << row.range << ": " << result.stderr_text;
        int picked = 0;
        for (int port = 0; out >> port; ++picked) {
            EXPECT_GE(port, row.scripts.first) << row.range;
            EXPECT_LE(port, row.scripts.second) << row.range;
        }
        EXPECT_EQ(picked, 5) << row.range << ": " << result.stderr_text;

        EXPECT_TRUE(tests.second < scripts.first || scripts.second < tests.first)
            << row.range << ": the tests' picker takes " << tests.first << "-" << tests.second
            << ", the scripts' " << scripts.first << "-" << scripts.second;
    }
    fs::remove(range_file);
}

TEST_F(EmbeddedDb, APortItPicksItselfLiesOutsideTheRangeForOutgoingConnectionsAndIsKept) {
    // The port the cluster wants is taken: it picks one outside this machine's range, says so
    // and keeps it for the next start.
    const irvo::test::TakenPort taken;
    keep_port(taken.port());
    const ProcessResult started = start_cluster({{"IRVO_DB_PORT", std::nullopt}});
    ASSERT_EQ(started.exit_code, 0) << started.stderr_text;
    const std::string kept = irvo::test::read_file(kept_port_file());
    const int picked = std::stoi(kept);
    const auto [low, high] = irvo::test::outgoing_range();
    EXPECT_TRUE(picked < low || picked > high) << picked << " in " << low << "-" << high;
    EXPECT_NE(picked, taken.port());
    EXPECT_NE(started.stderr_text.find("port " + std::to_string(taken.port()) +
                                       " is taken by a server that is not ours; the embedded database uses port " +
                                       std::to_string(picked) + ", and keeps it from now on"),
              std::string::npos)
        << started.stderr_text;
    EXPECT_EQ(script("status").rfind("running on 127.0.0.1:" + std::to_string(picked) + ",", 0), 0u);

    // A port kept inside the range (as an earlier start could pick it): the next start picks one
    // outside it, says so and keeps that; the start after it uses the new one as it is.
    script("stop");
    const int inside = low + (high - low) / 2;
    keep_port(inside);
    const ProcessResult moved = start_cluster({{"IRVO_DB_PORT", std::nullopt}});
    ASSERT_EQ(moved.exit_code, 0) << moved.stderr_text;
    const int repicked = std::stoi(irvo::test::read_file(kept_port_file()));
    EXPECT_TRUE(repicked < low || repicked > high) << repicked << " in " << low << "-" << high;
    EXPECT_NE(moved.stderr_text.find("port " + std::to_string(inside) +
                                     " lies in this machine's range for outgoing connections; the embedded "
                                     "database uses port " + std::to_string(repicked) + ", and keeps it from now on"),
              std::string::npos)
        << moved.stderr_text;
    EXPECT_EQ(script("status").rfind("running on 127.0.0.1:" + std::to_string(repicked) + ",", 0), 0u);
    script("stop");
    const ProcessResult again = start_cluster({{"IRVO_DB_PORT", std::nullopt}});
    ASSERT_EQ(again.exit_code, 0) << again.stderr_text;
    EXPECT_EQ(again.stderr_text.find("keeps it"), std::string::npos) << again.stderr_text;
    EXPECT_EQ(irvo::test::read_file(kept_port_file()), std::to_string(repicked) + "\n");
    EXPECT_EQ(script("status").rfind("running on 127.0.0.1:" + std::to_string(repicked) + ",", 0), 0u);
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

TEST_F(EmbeddedDb, AStartOnTooFewHugePagesSaysWhichPoolItTookAndWhy) {
    // {memory MB, huge pages reserved, free of them, page size kB, line}: a line when pages are
    // reserved but too few are free for the wanted pool (just under and at what it needs, in small
    // and large pages, some held by another server); none when none are reserved or the pool wanted
    // is the default one anyway.
    const std::vector<std::tuple<long, long, long, long, std::string>> notes = {
        {24100, 873, 873, 2048,
         "the embedded database takes a buffer pool of 128 MB, not 6025 MB: that pool needs 3120 free huge pages of "
         "2048 kB, and 873 of the 873 reserved are free (grep Huge /proc/meminfo)\n"},
        {24100, 3200, 3119, 2048,
         "the embedded database takes a buffer pool of 128 MB, not 6025 MB: that pool needs 3120 free huge pages of "
         "2048 kB, and 3119 of the 3200 reserved are free (grep Huge /proc/meminfo)\n"},
        {24100, 3200, 3120, 2048, ""},
        {1048576, 8, 4, 1048576,
         "the embedded database takes a buffer pool of 128 MB, not 8192 MB: that pool needs 9 free huge pages of "
         "1048576 kB, and 4 of the 8 reserved are free (grep Huge /proc/meminfo)\n"},
        {1048576, 9, 9, 1048576, ""},
        {24100, 0, 0, 2048, ""},
        {515, 10, 0, 2048, ""}};
    for (const auto& [memory, reserved, free, size, line] : notes) {
        const ProcessResult result =
            run({"bash", "-c", "source \"$1\" && irvo_pg_pool_note \"$2\" \"$3\" \"$4\" \"$5\"", "note",
                 (kScripts / "common.sh").string(), std::to_string(memory), std::to_string(reserved),
                 std::to_string(free), std::to_string(size)});
        EXPECT_EQ(result.stdout_text, line) << memory << " MB, " << free << " of " << reserved << " pages of " << size
                                            << " kB: " << result.stderr_text;
    }

    // The start's options on a memory report of one reserved page: the default pool, and the line
    // on the start's output beside them.
    if (machine_memory_mb() < 4 * 129) GTEST_SKIP() << "this machine wants the default pool anyway";
    const fs::path report = data_ / "meminfo";
    std::ofstream(report) << "HugePages_Total:       1\nHugePages_Free:        1\nHugePages_Rsvd:        0\n"
                             "Hugepagesize:       2048 kB\n";
    const ProcessResult options = run({"bash", "-c", "source \"$1\" && irvo_pg_pool_options \"$2\"", "options",
                                       (kScripts / "common.sh").string(), report.string()});
    EXPECT_EQ(options.stdout_text, "-c huge_pages=try\n-c shared_buffers=128MB\n") << options.stderr_text;
    EXPECT_EQ(options.stderr_text.rfind("[setup] the embedded database takes a buffer pool of 128 MB, not ", 0), 0u)
        << options.stderr_text;
    EXPECT_NE(options.stderr_text.find(", and 1 of the 1 reserved are free"), std::string::npos) << options.stderr_text;
}

// README-dev.md works out, with the current values, the huge pages that one machine's pool needs and
// those of the largest pool: its figures are the ones a start tells (irvo_pg_pool_note, in pages of
// 2 MB), so that the pool's values cannot change without them.
TEST(EmbeddedDbGuide, ItsHugePageFiguresAreTheOnesAStartWorksOut) {
    const std::string guide = std::regex_replace(irvo::test::read_file(fs::path(IRVO_SOURCE_DIR) / "README-dev.md"),
                                                 std::regex(R"(\s+)"), " ");
    std::smatch figures;
    ASSERT_TRUE(std::regex_search(
        guide, figures, std::regex(R"(a machine of ([\d,]+) MB needs ([\d,]+) pages and none more than ([\d,]+))")))
        << "README-dev.md no longer works out the huge pages of a machine";
    const auto written = [&](int group) { return std::regex_replace(figures[group].str(), std::regex(","), ""); };
    // The pages of 2 MB that a start on a machine of `memory` MB (a shell sum of common.sh's values)
    // tells its wanted pool needs.
    const auto pages_needed = [](const std::string& memory) {
        ProcessSpec spec;
        spec.argv = {"bash", "-c", "source \"$1\" && irvo_pg_pool_note \"$(( $2 ))\" 1 0 2048", "note",
                     (kScripts / "common.sh").string(), memory};
        spec.timeout = 60s;
        const ProcessResult note = run_process(spec);
        std::smatch needs;
        return std::regex_search(note.stdout_text, needs, std::regex(R"(needs (\d+) free huge pages of 2048 kB)"))
                   ? needs[1].str()
                   : "no figure in \"" + note.stdout_text + note.stderr_text + "\"";
    };
    EXPECT_EQ(written(2), pages_needed(written(1))) << "README-dev.md: \"" << figures[0] << "\"";
    EXPECT_EQ(written(3), pages_needed("IRVO_PG_POOL_MAX_MB * IRVO_PG_POOL_MEMORY_PART"))
        << "README-dev.md: \"" << figures[0] << "\" (the largest pool's)";
}

}  // namespace
}  // namespace irvo
