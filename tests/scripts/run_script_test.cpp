#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/env/env.h"
#include "common/process/process.h"
#include "tests/support/file_text.h"
#include "tests/support/free_port.h"
#include "tests/support/scoped_env.h"
#include "tests/support/taken_port.h"
#include "tests/support/temp_folder.h"

namespace irvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kScriptsDir = fs::path(IRVO_SOURCE_DIR) / "scripts";

ProcessResult run(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {}) {
    ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.env_overrides = std::move(env);
    spec.timeout = 120s;
    return run_process(spec);
}

TEST(RunScript, ATakenPortIsToldBeforeAnythingIsSetUpAndNamesIrvoPort) {
    const irvo::test::TakenPort taken;
    const std::string port = std::to_string(taken.port());
    const ProcessResult result = run({"bash", (kScriptsDir / "run.sh").string()}, {{"IRVO_PORT", port}});
    EXPECT_EQ(result.outcome, ProcessOutcome::Exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.stderr_text.find("port " + port + " is already in use"), std::string::npos) << result.stderr_text;
    EXPECT_NE(result.stderr_text.find("IRVO_PORT"), std::string::npos) << result.stderr_text;
    EXPECT_EQ(result.stderr_text.find("built in"), std::string::npos) << "nothing may be set up first";
}

// The run command reads a port setting as the server does, in any locale: both take a value as the
// same port, or both refuse it. Only ASCII white space around the number is dropped, whatever other
// white space some readers drop; an empty value, or one of white space only, holds no port.
TEST(RunScript, APortSettingIsReadAsTheServerReadsIt) {
    irvo::test::ScopedEnv env;
    const std::optional<int> none;
    // {value, the port it holds when ports from 0 up are taken}
    const std::vector<std::pair<std::string, std::optional<int>>> values = {
        {"8001", 8001}, {" 8001\n", 8001}, {"\t80 ", 80}, {"\v\f8001\r", 8001}, {"000080", 80},
        {"0000000000008001", 8001}, {"0", 0}, {"00000", 0}, {"1", 1}, {"65535", 65535}, {"065535", 65535},
        {"65536", none}, {"1000000", none}, {"99999999999999999999", none}, {"", none}, {" ", none},
        {" \t\n\v\f\r", none}, {"abc", none}, {"80 01", none}, {"+80", none}, {"-1", none}, {"8_0", none},
        {"8001.0", none}, {"0x10", none}, {"\u0668\u0660", none},
        // No-break space, the separators U+001C..U+001F, next line (U+0085), ideographic space.
        {"\u00a018614", none}, {"18614\u00a0", none}, {"\x1c" "8001", none}, {"\x1d" "8001", none},
        {"8001\x1e", none}, {"8001\x1f", none}, {"\xc2\x85" "8001", none}, {"\u30008001", none},
        {"8001\u3000", none}, {"\u00a0", none}, {"\u3000", none}};
    for (const auto& [value, port_from_0] : values) {
        for (const int lowest : {0, 1}) {
            const std::string named = ::testing::PrintToString(value) + " from " + std::to_string(lowest);
            const std::optional<int> port = port_from_0 && *port_from_0 >= lowest ? port_from_0 : none;
            env.set("IRVO_TEST_PORT", value);
            std::optional<int> server;
            try {
                server = port_setting("IRVO_TEST_PORT", "8001", lowest);
            } catch (const std::invalid_argument& error) {
                EXPECT_EQ(std::string(error.what()).rfind("IRVO_TEST_PORT is ", 0), 0u) << error.what();
            }
            EXPECT_EQ(server, port) << named;
            for (const std::string locale : {"C", "C.UTF-8"}) {
                const ProcessResult script =
                    run({"bash", "-c", "source \"$1\" && irvo_port_setting IRVO_TEST_PORT \"$2\" \"$3\"", "port",
                         (kScriptsDir / "common.sh").string(), value, std::to_string(lowest)},
                        {{"LC_ALL", locale}});
                if (port) {
                    EXPECT_EQ(script.exit_code, 0) << named << " in " << locale << ": " << script.stderr_text;
                    EXPECT_EQ(script.stdout_text, std::to_string(*port) + "\n") << named << " in " << locale;
                } else {
                    EXPECT_EQ(script.exit_code, 1) << named << " in " << locale << ": " << script.stdout_text;
                    EXPECT_EQ(script.stderr_text.rfind("[setup] IRVO_TEST_PORT=", 0), 0u) << named << " in " << locale;
                    EXPECT_EQ(std::count(script.stderr_text.begin(), script.stderr_text.end(), '\n'), 1)
                        << named << " in " << locale << ": one line: " << script.stderr_text;
                }
            }
        }
    }
}

// The lowest port a program without the right to bind any port may listen on; none when the kernel
// does not say.
std::optional<int> unprivileged_port_start() {
    std::ifstream in("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int start = 0;
    return in >> start ? std::optional<int>(start) : std::nullopt;
}

// A port value that cannot be used is refused before anything is set up, by the run command and,
// for the database's port, by the key command, with one line that names the setting: one the
// program that is to listen there may not take, the database's port equal to the server's, spaces
// inside, anything but a number (also for a server of your own).
TEST(RunScript, EachUnusablePortIsRefusedBeforeSetUpWithALineNamingItsSetting) {
    const irvo::test::TempFolder data;
    const std::string free = std::to_string(irvo::test::free_port());
    const std::string kept = std::to_string(irvo::test::free_port());
    irvo::test::write_file(data.path() / "irvo" / "db-port", kept + "\n");  // the cluster's own port
    struct Row {
        std::vector<std::pair<std::string, std::string>> env;
        std::string line;      // the one line written, after "[setup] "
        bool unprivileged;     // run without the right to bind low ports
    };
    std::vector<Row> rows = {
        {{{"IRVO_DB_PORT", free}, {"IRVO_PORT", free}},
         "IRVO_DB_PORT and IRVO_PORT both name port " + free + ": the embedded database and the server each need "
         "a port of their own; choose another for one of them", false},
        {{{"IRVO_PORT", kept}},
         "the embedded database uses port " + kept + ", which IRVO_PORT names too: choose another port for the "
         "server with IRVO_PORT, or one for the database with IRVO_DB_PORT", false},
        {{{"IRVO_DB_PORT", "19 671"}},
         "IRVO_DB_PORT='19 671' is not a port: give a number from 1 to 65535, or unset IRVO_DB_PORT", false},
        {{{"IRVO_DB_PORT", "1 2"}}, "IRVO_DB_PORT='1 2' is not a port", false},
        {{{"IRVO_DB_PORT", "abc"}}, "IRVO_DB_PORT=abc is not a port", false},
        {{{"IRVO_DB_PORT", "0"}}, "IRVO_DB_PORT=0 is not a port", false},
        {{{"IRVO_DB_HOST", "127.0.0.1"}, {"IRVO_DB_PORT", "abc"}}, "IRVO_DB_PORT=abc is not a port", false},
        {{{"IRVO_DB_HOST", "127.0.0.1"}, {"IRVO_DB_PORT", " 54 32"}}, "IRVO_DB_PORT=' 54 32' is not a port", false},
        {{{"IRVO_DB_HOST", "127.0.0.1"}, {"IRVO_DB_PORT", ""}}, "IRVO_DB_PORT='' is not a port", false},
        // Set but empty, or white space only, with the embedded database too: no port, as the server
        // reads it.
        {{{"IRVO_DB_PORT", ""}}, "IRVO_DB_PORT='' is not a port: give a number from 1 to 65535, or unset IRVO_DB_PORT",
         false},
        {{{"IRVO_DB_PORT", " \t"}}, "IRVO_DB_PORT=' \\t' is not a port", false},
        {{{"IRVO_DB_PORT", "\u00a05432"}}, "IRVO_DB_PORT='\u00a05432' is not a port", false},
        {{{"IRVO_PORT", ""}}, "IRVO_PORT='' is not a port", false},
        {{{"IRVO_PORT", "\u00a018614"}}, "IRVO_PORT='\u00a018614' is not a port", false},
        {{{"IRVO_PORT", "18614\u3000"}}, "IRVO_PORT='18614\u3000' is not a port", false},
        {{{"IRVO_PORT", "80 01"}},
         "IRVO_PORT='80 01' is not a port: give a number from 0 to 65535, or unset IRVO_PORT", false},
        {{{"IRVO_PORT", "8001x"}}, "IRVO_PORT=8001x is not a port", false},
        {{{"IRVO_PORT", "65536"}}, "IRVO_PORT=65536 is not a port", false},
    };
    if (const std::optional<int> start = unprivileged_port_start(); start && *start > 1) {
        const std::string low = std::to_string(*start - 1);
        const std::string tail = " is below " + std::to_string(*start) + ", the lowest port ";
        // The embedded database's server never holds that right: root hands it to its own account.
        rows.push_back({{{"IRVO_DB_PORT", low}}, "IRVO_DB_PORT=" + low + tail + "the embedded database may listen on "
                        "(net.ipv4.ip_unprivileged_port_start): choose a port from " + std::to_string(*start) +
                        " up, or unset IRVO_DB_PORT", false});
        rows.push_back({{{"IRVO_PORT", low}}, "IRVO_PORT=" + low + tail + "the server may listen on", true});
    }
    for (const Row& row : rows) {
        const bool database_only =
            std::all_of(row.env.begin(), row.env.end(), [](const auto& e) { return e.first.starts_with("IRVO_DB_"); });
        for (const std::string script : {"run.sh", "set-cloud-key.sh"}) {
            if (script != "run.sh" && !database_only) continue;
            ProcessSpec spec;
            spec.argv = {"bash", (kScriptsDir / script).string()};
            if (row.unprivileged && ::geteuid() == 0) {
                // Root without the right to bind low ports, as its own account: a checkout that only
                // root may read (under /root, say) is read all the same.
                if (!fs::exists("/usr/bin/setpriv")) continue;
                spec.argv.insert(spec.argv.begin(), {"/usr/bin/setpriv", "--bounding-set=-net_bind_service"});
            }
            spec.env_overrides = {{"XDG_DATA_HOME", data.path().string()}, {"HOME", data.path().string()}};
            for (const auto& entry : row.env) spec.env_overrides.push_back(entry);
            spec.env_removed = {"IRVO_DB_HOST", "IRVO_DB_PORT", "IRVO_PORT", "IRVO_DB_KEEP"};
            spec.stdin_text = "";
            spec.timeout = 120s;
            const ProcessResult result = run_process(spec);
            const std::string named = script + " with " + ::testing::PrintToString(row.env);
            EXPECT_EQ(result.outcome, ProcessOutcome::Exited) << named;
            EXPECT_EQ(result.exit_code, 1) << named << ": " << result.stderr_text;
            EXPECT_EQ(result.stderr_text.rfind("[setup] " + row.line, 0), 0u) << named << ": " << result.stderr_text;
            // That line alone: nothing set up, built or started first.
            EXPECT_EQ(std::count(result.stderr_text.begin(), result.stderr_text.end(), '\n'), 1) << named << ": "
                                                                                                 << result.stderr_text;
            EXPECT_EQ(result.stdout_text, "") << named;
        }
    }
}

// README.md's line for psql, while the embedded database is stopped: it says so, and reaches for no
// file and no other server.
TEST(RunScript, TheReadmesPsqlLineSaysWhenTheDatabaseIsNotRunning) {
    std::istringstream readme(irvo::test::read_file(fs::path(IRVO_SOURCE_DIR) / "README.md"));
    std::string psql_line;
    for (std::string line; std::getline(readme, line);) {
        if (line.find(" psql ") != std::string::npos && line.find("embedded-db.sh port") != std::string::npos) {
            psql_line = line;
        }
    }
    ASSERT_NE(psql_line, "") << "README.md shows no psql line that takes the port from embedded-db.sh port";
    const irvo::test::TempFolder home;
    ProcessSpec spec;
    spec.argv = {"bash", "-c", psql_line};
    spec.working_dir = fs::path(IRVO_SOURCE_DIR);
    spec.env_overrides = {{"HOME", home.path().string()}};
    spec.env_removed = {"XDG_DATA_HOME", "PGPASSWORD", "PGPORT"};
    spec.timeout = 60s;
    const ProcessResult result = run_process(spec);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(result.stderr_text,
              "[setup] the embedded database is not running: start it with 'bash scripts/embedded-db.sh start' "
              "(or run the server)\n");
    EXPECT_EQ(result.stdout_text, "");
}

// Once the tests are built, the test command lists them at once: no set-up, build or database.
TEST(TestScript, ListingTheBuiltTestsNeedsNoBuildOrDatabase) {
    const ProcessResult result = run({"bash", (kScriptsDir / "test.sh").string(), "-N"}, {{"IRVO_BUILD_DIR", IRVO_BINARY_DIR}});
    EXPECT_EQ(result.outcome, ProcessOutcome::Exited);
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_NE(result.stdout_text.find("TestScript.ListingTheBuiltTestsNeedsNoBuildOrDatabase"), std::string::npos)
        << result.stdout_text;
    EXPECT_NE(result.stdout_text.find("FuzzReplay.json"), std::string::npos) << result.stdout_text;
    EXPECT_EQ(result.stderr_text.find("[setup]"), std::string::npos) << result.stderr_text;
}

// Until every test program is built (the run command builds none), the names are not there to
// list: the command says so, and how to build them, without setting anything up or building.
TEST(TestScript, ListingBeforeTheTestBuildSaysWhereTheNamesComeFrom) {
    for (const std::string& testfile : {std::string(), std::string("add_test(test_app_NOT_BUILT test_app_NOT_BUILT)\n"
                                                                   "add_test(FuzzReplay.json /bin/true)\n")}) {
        const irvo::test::TempFolder build;
        if (!testfile.empty()) irvo::test::write_file(build.path() / "CTestTestfile.cmake", testfile);
        const ProcessResult result =
            run({"bash", (kScriptsDir / "test.sh").string(), "-N"}, {{"IRVO_BUILD_DIR", build.path().string()}});
        EXPECT_EQ(result.outcome, ProcessOutcome::Exited);
        EXPECT_EQ(result.exit_code, 1) << result.stderr_text;
        EXPECT_EQ(result.stdout_text, "");
        EXPECT_NE(result.stderr_text.find("the test names come with the test build"), std::string::npos)
            << result.stderr_text;
        EXPECT_NE(result.stderr_text.find("bash scripts/build.sh"), std::string::npos) << result.stderr_text;
        EXPECT_EQ(result.stderr_text.find("checking the packages"), std::string::npos) << result.stderr_text;
    }
}

}  // namespace
}  // namespace irvo
