/*
 * Starts the built server as a process of its own and judges it from outside: by its HTTP replies,
 * the files it writes, its log and its exit status. Most tests on the fixture start the program
 * with a few variables, wait until it serves, then send requests to the fixture's port; those that
 * expect a failed start wait for the exit status instead. Every start within one test uses the
 * same port, so an earlier program must have ended before the next can serve. The
 * PrepareEnvironment tests call the launcher's functions inside the test process.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <signal.h>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "common/http_client/http_client.h"
#include "common/process/process.h"
#include "embrix/launcher/launcher.h"
#include "embrix/services/docx/docx.h"
#include "tests/http/http_fixture.h"
#include "tests/http/raw_clients.h"
#include "tests/launcher/embrix_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/running_program.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace irvo::launcher::test {
namespace {

namespace fs = std::filesystem;

using http_test::call;
using http_test::Reply;
using irvo::test::free_port;
using irvo::test::read_file;
using irvo::test::RunningProgram;

// Any Poco failure to connect counts, so an unreachable address or 2 seconds without an answer
// gives true as well. The result tells something about the binding only while the server is known
// to be up.
bool connection_refused(const std::string& host, int port) {
    try {
        Poco::Net::StreamSocket socket;
        socket.connect(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(port)), Poco::Timespan(2, 0));
        return false;
    } catch (const Poco::Exception&) {
        return true;
    }
}

// Every address of this machine's interfaces other than 127.0.0.1.
std::vector<std::string> other_addresses() {
    std::vector<std::string> found = {"127.0.0.2"};
    ifaddrs* list = nullptr;
    // Without the interface list the callers still get the one address above, and there is nothing
    // to free.
    if (::getifaddrs(&list) != 0) {
        return found;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address at all, so the null check comes first. The cast below
        // is valid for AF_INET entries only.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text) != "127.0.0.1") {
            found.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    return found;
}

TEST_F(Embrix, ServesTheBackEndOnLoopbackOnlyBehindTheHostAndOriginChecks) {
    // The certificate variable names a file that is not there; the server must come up all the
    // same.
    auto program = start({{"IRVO_LOCAL_PACK", "legal"}, {"SSL_CERT_FILE", "/nonexistent/bundle.pem"}});
    ASSERT_NO_FATAL_FAILURE(wait_until_serving(*program));
    const std::string own_origin = "http://127.0.0.1:" + std::to_string(port_);

    EXPECT_EQ(call(port_, "GET", "/api/pack/meta").body,
              R"({"id":"legal","display_name":"Legal","supports_projects":false})");
    EXPECT_EQ(call(port_, "GET", "/api/skills/categories").body, R"({"ok":true,"categories":[]})");

    // A switch is only stored for later: the file names "code" while the running server goes on
    // answering as "legal".
    const Reply switched = call(port_, "POST", "/api/pack/switch", R"({"pack_id": "code"})");
    EXPECT_EQ(switched.status, 200);
    EXPECT_EQ(read_file(home_.path() / ".config" / "Irvo" / "pack_config.json"), R"({"active_pack_id": "code"})");
    EXPECT_EQ(call(port_, "GET", "/api/pack/meta").body,
              R"({"id":"legal","display_name":"Legal","supports_projects":false})");

    for (const std::string& address : other_addresses()) {
        EXPECT_TRUE(connection_refused(address, port_)) << address;
    }
    EXPECT_TRUE(connection_refused("::1", port_));

    // A page on another name that resolves here, or on another origin, cannot use the server.
    const std::string json = "application/json";
    // The port in the Host header is the right one, so the name alone causes the 400.
    EXPECT_EQ(
        call(port_, "GET", "/api/pack/meta", "", json, {{"Host", "evil.example:" + std::to_string(port_)}}).status,
        400);
    const Reply foreign =
        call(port_, "POST", "/api/pack/switch", R"({"pack_id": "medical"})", json, {{"Origin", "http://evil.example"}});
    EXPECT_EQ(foreign.status, 403);
    // The file still says "code" and not "medical", so the request was refused before it could
    // change anything.
    EXPECT_EQ(read_file(home_.path() / ".config" / "Irvo" / "pack_config.json"), R"({"active_pack_id": "code"})");
    const std::string upgrade = "GET /api/ws/frontend HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // Without a socket route the upgrade would answer 404: the 403 comes from the origin check.
    EXPECT_EQ(http_test::raw(port_, upgrade + "Origin: http://evil.example\r\n\r\n").status, 403);

    // The server's own origin passes the same check: the preflight names it as allowed, and the
    // POST after it goes through.
    const Reply preflight = call(port_, "OPTIONS", "/api/pack/switch", "", json,
                                 {{"Origin", own_origin}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.header("access-control-allow-origin"), own_origin);
    EXPECT_EQ(call(port_, "POST", "/api/pack/switch", R"({"pack_id": "legal"})", json, {{"Origin", own_origin}}).status,
              200);

    const std::string log = program->log();
    EXPECT_NE(log.find("[LOCAL PACK] ACTIVE_PACK_ID= legal\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[FRONTEND] "), std::string::npos) << log;
}

TEST_F(Embrix, RefusesBrokenFramingOversizedBodiesAndNamesAllowedMethods) {
    auto program = start({});
    ASSERT_NO_FATAL_FAILURE(wait_until_serving(*program));
    // Ends in its own line break, so the raw requests below can put further headers or the closing
    // blank line straight after it.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const fs::path pack_config = home_.path() / ".config" / "Irvo" / "pack_config.json";

    // No version, then a chunked body that breaks off into a pack switch: both refused, and the
    // switch never runs.
    EXPECT_EQ(http_test::raw(port_, "GET /api/pack/meta 0\r\n" + host + "\r\n").status, 400);
    // A complete request in itself: its body is exactly the 18 bytes announced. Were the server to
    // read on after the broken request in front of it, this one would run and write the pack file.
    const std::string smuggled = "POST /api/pack/switch HTTP/1.1\r\n" + host +
                                 "Content-Type: application/json\r\nContent-Length: 18\r\n\r\n"
                                 R"({"pack_id":"code"})";
    // The first chunk is sound: size 2, then the two bytes of {}. The next size line, "zz", is no
    // hexadecimal number, so nobody can tell where the body ends and the connection must not be
    // read further.
    const Reply broken =
        http_test::raw(port_, "POST /api/conversations HTTP/1.1\r\n" + host +
                                  "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  "2\r\n{}\r\nzz\r\n" +
                                  smuggled);
    EXPECT_EQ(broken.status, 400);
    // Two lengths that disagree: read as chunks, the body ends after the 5 bytes of "0\r\n\r\n";
    // read by Content-Length, it takes 18 and so swallows 13 bytes of the request behind it. The
    // server must refuse instead of choosing one.
    EXPECT_EQ(http_test::raw(port_, "POST /api/pack/switch HTTP/1.1\r\n" + host +
                                        "Content-Length: 18\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled)
                  .status,
              400);
    // The home folder is fresh and a switch creates this file, so its absence shows that none of
    // the hidden switches ran.
    EXPECT_FALSE(fs::exists(pack_config));

    // A record route takes 1 MiB; the message route, which carries attachments, takes more.
    const auto announced = [&](const std::string& path, std::size_t length) {
        // Sends the headers alone and asks for leave to send the body. The 413 therefore has to
        // come from the announced length, before any of the 2 MiB is sent.
        return http_test::raw(port_, "POST " + path + " HTTP/1.1\r\n" + host +
                                         "Content-Type: application/json\r\n"
                                         "Content-Length: " +
                                         std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n");
    };
    EXPECT_EQ(announced("/api/conversations", 2 * 1024 * 1024).status, 413);
    EXPECT_EQ(announced("/api/pack/switch", 2 * 1024 * 1024).status, 413);
    // Builds valid JSON, so the refusal cannot be about syntax. The opening bracket and 1,398,101
    // pieces of 3 bytes make exactly 4 MiB; the last list, without a comma, and the closing
    // bracket bring it to 4,194,307 bytes.
    std::string many_lists = "[";
    while (many_lists.size() < 4 * 1024 * 1024) {
        many_lists += "[],";
    }
    many_lists += "[]]";
    EXPECT_EQ(call(port_, "POST", "/api/conversations/1/messages", many_lists).status, 413);

    // Refused inputs are echoed in part only; bytes after a JSON body are no longer ignored.
    const Reply plain = call(port_, "PATCH", "/api/conversations/1", std::string(500000, 'x'), "text/plain");
    EXPECT_EQ(plain.status, 422);
    // 500,000 bytes went in, so a reply under 2,000 can hold only a small part of them.
    EXPECT_LT(plain.body.size(), 2000U);
    // The length has to be given: 14 bytes of JSON, the zero byte and 4 bytes of "junk" make 19.
    // Without it the string would end at the zero byte and a valid body would be sent.
    const Reply trailing = call(port_, "PATCH", "/api/conversations/1", std::string("{\"title\":\"ok\"}\0junk", 19));
    EXPECT_EQ(trailing.status, 422);
    EXPECT_EQ(trailing.json()["detail"][0]["type"], "json_invalid");

    const Reply wrong_method = call(port_, "PUT", "/api/conversations/1/messages", "{}");
    EXPECT_EQ(wrong_method.status, 405);
    // HEAD is listed wherever GET is. The single conversation below has no GET route, so its list
    // has neither.
    EXPECT_EQ(wrong_method.header("allow"), "GET, HEAD, POST");
    EXPECT_EQ(call(port_, "PUT", "/api/conversations/1", "{}").header("allow"), "PATCH, DELETE");
}

TEST_F(Embrix, ServesTheFrontEndBuildBesideIt) {
    // An installed copy of the program and back end, with a small front-end build beside them.
    irvo::test::TempFolder install;
    for (const char* file : {"embrix", "libtarvel.so"}) {
        fs::copy_file(fs::path(IRVO_BINARY_DIR) / file, install.path() / file);
    }
    fs::create_directories(install.path() / "dist" / "assets");
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // the program starts and looks for them.
    std::ofstream(install.path() / "dist" / "index.html") << "<html>page</html>";
    std::ofstream(install.path() / "dist" / "assets" / "app.js") << "run();";

    auto program = start({}, install.path() / "embrix");
    ASSERT_NO_FATAL_FAILURE(wait_until_serving(*program));
    // Missing files under /assets and /uploads answer a JSON 404, while other unknown paths, even
    // below /api, get the index page. That lets a path the page handles itself, such as
    // /settings/profile, be opened directly.
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"/", 200, "<html>page</html>"},
        {"/assets/app.js", 200, "run();"},
        {"/assets/none.js", 404, R"({"detail":"Not Found"})"},
        {"/settings/profile", 200, "<html>page</html>"},
        {"/api/nothing-here", 200, "<html>page</html>"},
        {"/uploads/none.png", 404, R"({"detail":"Not Found"})"},
    };
    for (const auto& [target, status, body] : cases) {
        const Reply reply = call(port_, "GET", target);
        EXPECT_EQ(reply.status, status) << target;
        EXPECT_EQ(reply.body, body) << target;
    }
    const std::string log = program->log();
    EXPECT_NE(log.find("[FRONTEND] Serving static files from " + (install.path() / "dist").string() + "\n"),
              std::string::npos)
        << log;
}

// A build run without its packs folder beside it would answer with another system prompt than
// its pack's: the start says so, naming the file it misses. With the folder, nothing is said.
TEST_F(Embrix, TellsAtStartWhenThePacksFolderIsMissing) {
    irvo::test::TempFolder install;
    for (const char* file : {"embrix", "libtarvel.so"}) {
        fs::copy_file(fs::path(IRVO_BINARY_DIR) / file, install.path() / file);
    }
    const std::string warning = "[PACK WARNING] The pack's persona ";
    // Both rounds share one install folder, so the round without packs has to come first: the link
    // made in the second stays there.
    for (const bool with_packs : {false, true}) {
        if (with_packs) fs::create_directory_symlink(fs::path(IRVO_BINARY_DIR) / "packs", install.path() / "packs");
        auto program = start({}, install.path() / "embrix");
        ASSERT_NO_FATAL_FAILURE(wait_until_serving(*program));
        const auto ready = [&] { return program->log().find("[READY]") != std::string::npos; };
        // The server may answer requests before it has logged its ready line, so the log is read
        // again every 50 ms, for up to 30 s (600 tries). Judged earlier, a log without the warning
        // would prove nothing, as the warning could still follow.
        for (int i = 0; i < 600 && !ready(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::string log = program->log();
        ASSERT_TRUE(ready()) << log;
        if (with_packs) {
            EXPECT_EQ(log.find(warning), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(warning + (install.path() / "packs" / "general" / "persona.md").string() +
                               " is missing: turns run without the pack's own instructions."),
                      std::string::npos)
                << log;
        }
        ::kill(program->pid(), SIGTERM);
        // Waiting for the end also frees the port, which the next round's program needs.
        EXPECT_EQ(program->exit_status(std::chrono::seconds(60)), std::optional<int>(0)) << program->log();
    }
}

// Without a front-end build, the start-up line and the ready line name the same folders, each once
// and absolute; a stop asked for ends the server with 0 (SIGTERM) or 130 (SIGINT, Ctrl-C), never
// as killed.
TEST_F(Embrix, NamesEachFrontEndFolderOnceAndEndsCleanlyWhenAskedToStop) {
    irvo::test::TempFolder install;
    for (const char* file : {"embrix", "libtarvel.so"}) {
        fs::copy_file(fs::path(IRVO_BINARY_DIR) / file, install.path() / file);
    }
    // The expected list: the folder beside the program first, then the one in the working
    // directory, which the program shares with this test. Where the two are the same folder it is
    // named once.
    std::string listed = (install.path() / "dist").string();
    const std::string working_dist = (fs::current_path() / "dist").string();
    if (working_dist != listed) {
        listed += ", " + working_dist;
    }
    // 130 follows the shells' convention of 128 plus the signal number, SIGINT being 2. The
    // program has to return it itself: a process ended by the signal has no exit code.
    for (const auto& [signal, status] : std::vector<std::pair<int, int>>{{SIGTERM, 0}, {SIGINT, 130}}) {
        auto program = start({}, install.path() / "embrix");
        ASSERT_NO_FATAL_FAILURE(wait_until_serving(*program));
        // This text is part of the last line checked below. A signal sent before it is logged
        // could end the program without it.
        const auto ready = [&] { return program->log().find("(looked for at start-up)") != std::string::npos; };
        for (int i = 0; i < 600 && !ready(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(program->pid(), signal);
        EXPECT_EQ(program->exit_status(std::chrono::seconds(60)), std::optional<int>(status)) << program->log();
        const std::string log = program->log();
        // Turns the plain list into the quoted one of the start-up line: /a/dist, /b/dist becomes
        // '/a/dist', '/b/dist'. The search goes on 4 characters further, past the whole
        // replacement, because that contains ", " again and would otherwise be found without end.
        std::string quoted = "'" + listed + "'";
        for (std::size_t at = quoted.find(", "); at != std::string::npos; at = quoted.find(", ", at + 4)) {
            quoted.replace(at, 2, "', '");
        }
        EXPECT_NE(log.find("[FRONTEND] No dist folder found, checked: [" + quoted + "]\n"), std::string::npos) << log;
        EXPECT_NE(log.find("is served when it is found in: " + listed + " (looked for at start-up)\n"),
                  std::string::npos)
            << log;
    }
}

// The server's memory holds the cloud key: it keeps itself out of core dumps. Started with core
// files allowed, its limit reads 0 and a SIGQUIT (whose default is a core dump) writes none.
TEST_F(Embrix, LeavesNoCoreDumpBehind) {
    irvo::test::TempFolder folder;
    const fs::path wrapper = folder.path() / "run-embrix";
    // The shell raises its core limit to the hard limit, so a 0 read later is the program's own
    // doing. It changes to the test folder, where a core file with a relative name would land.
    // With exec the program takes over the shell's process, so the pid used below is the server's
    // and not that of a waiting shell.
    irvo::test::write_file(wrapper, "#!/bin/sh\nulimit -c \"$(ulimit -H -c)\" || exit 1\ncd '" +
                                        folder.path().string() + "' || exit 1\nexec '" +
                                        (fs::path(IRVO_BINARY_DIR) / "embrix").string() + "'\n");
    // The script is started as a program, which needs the execute permission.
    fs::permissions(wrapper, fs::perms::owner_all);
    auto program = start({}, wrapper);
    ASSERT_NO_FATAL_FAILURE(wait_until_serving(*program));

    // Read while the server runs, since the entry under /proc goes away with the process.
    std::ifstream limits("/proc/" + std::to_string(program->pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max core file size")) {
    }
    // After the limit's name come the soft limit, the hard limit and the unit, padded with spaces.
    // Reading one word skips the padding and yields the soft limit.
    std::istringstream fields(line.substr(std::string("Max core file size").size()));
    std::string soft;
    fields >> soft;
    EXPECT_EQ(soft, "0") << line;

    ::kill(program->pid(), SIGQUIT);
    // Exit codes run from 0 to 255, so -1 cannot be mistaken for a normal end: the signal must
    // have ended the process.
    EXPECT_EQ(program->exit_status(std::chrono::seconds(60)), std::optional<int>(-1)) << program->log();
    const std::string pattern = irvo::test::read_file("/proc/sys/kernel/core_pattern");
    // A pattern with "|" hands the dump to a program and one with "/" names a fixed place. In both
    // cases an empty test folder says nothing, so only the limit checked above counts.
    if (pattern.starts_with("|") || pattern.starts_with("/")) {
        GTEST_SKIP() << "core files go elsewhere on this machine: " << pattern;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("core")) << entry.path();
    }
}

TEST_F(Embrix, UnsetEmptyOrUnknownPackRunsGeneral) {
    // No value removes the variable from the program's environment, while "" sets it to an empty
    // text. Both mean the general pack without a warning; only an unknown name is reported.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, ""}, {"", ""}, {"sales", "[PACK WARNING] Invalid pack 'sales', defaulting to 'general'\n"}};
    for (const auto& [pack, warning] : cases) {
        auto program = start({{"IRVO_LOCAL_PACK", pack}});
        ASSERT_NO_FATAL_FAILURE(wait_until_serving(*program));
        EXPECT_EQ(call(port_, "GET", "/api/pack/meta").body,
                  R"({"id":"general","display_name":"General","supports_projects":true})")
            << pack.value_or("<unset>");
        const std::string log = program->log();
        // One search covers both lines and their order: the warning has to stand directly before
        // the pack line. For an unset or empty pack the text looked for is the pack line alone.
        EXPECT_NE(log.find(warning + "[LOCAL PACK] ACTIVE_PACK_ID= general\n"), std::string::npos) << log;
    }
}

TEST_F(Embrix, EmptyPortEndsTheProcessAfterTheBackEndLoaded) {
    // Overrides are added after the fixture's defaults, so the empty value replaces the port set
    // there.
    auto program = start({{"IRVO_PORT", ""}});
    const auto status = program->exit_status(std::chrono::seconds(30));
    ASSERT_TRUE(status) << program->log();
    EXPECT_NE(*status, 0);
    const std::string log = program->log();
    // The pack line shows how far the start came before the port stopped it, and the message has
    // to name the variable at fault.
    EXPECT_NE(log.find("[LOCAL PACK] ACTIVE_PACK_ID= general"), std::string::npos) << log;
    EXPECT_NE(log.find("IRVO_PORT"), std::string::npos) << log;
}

TEST_F(Embrix, UnreachableDatabaseOrBusyPortEndsTheProcessWithoutServing) {
    {
        // A port just picked, with nothing listening on it, stands in for the database, so the
        // connection to it fails. It differs from the server's own port because no pick is given
        // twice.
        auto program = start({{"IRVO_DB_HOST", "127.0.0.1"}, {"IRVO_DB_PORT", std::to_string(free_port())}});
        const auto status = program->exit_status(std::chrono::seconds(60));
        ASSERT_TRUE(status) << program->log();
        EXPECT_NE(*status, 0);
        EXPECT_TRUE(connection_refused("127.0.0.1", port_));
    }
    // Opened only after the first program has ended, since both use this port. The socket has to
    // stay open until the second program's exit status is read, or that program could bind the
    // port after all.
    Poco::Net::ServerSocket busy(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port_)));
    auto program = start({});
    const auto status = program->exit_status(std::chrono::seconds(60));
    ASSERT_TRUE(status) << program->log();
    EXPECT_NE(*status, 0);
}

TEST_F(Embrix, IdleAndSlowClientsDoNotKeepARequestWaiting) {
    constexpr int IDLE = 2000;
    // The test process holds 2,000 connections itself, more than the usual soft limit of 1,024, so
    // its own limit is raised first. The amount asked for is 2 × 2,000 + 512 = 4,512.
    ASSERT_GE(raise_open_file_limit(), 2 * IDLE + 512) << "the test needs more open files than the hard limit allows";
    // The program starts with the usual default soft limit on open files (1024).
    std::unique_ptr<RunningProgram> program;
    {
        // A started process inherits the limits in force at that moment, so they are lowered just
        // for the start and put back before this test opens its own connections. To hold all 2,000
        // of them the server has to raise its limit itself.
        rlimit normal{};
        ::getrlimit(RLIMIT_NOFILE, &normal);
        rlimit low = normal;
        // Only the soft limit changes: a lowered hard limit could not be raised again without
        // privileges. A soft limit already below 1,024 stays as it is.
        low.rlim_cur = std::min<rlim_t>(normal.rlim_cur, 1024);
        ::setrlimit(RLIMIT_NOFILE, &low);
        program = start({});
        ::setrlimit(RLIMIT_NOFILE, &normal);
    }
    ASSERT_NO_FATAL_FAILURE(wait_until_serving(*program));

    // Keeps the connections open until the test ends; they send nothing.
    std::vector<UniqueFd> idle;
    for (int i = 0; i < IDLE; ++i) {
        idle.push_back(irvo::test::connect_to(port_));
    }
    const irvo::test::SlowClient slow(
        port_, "GET /api/pack/meta HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
    // Gives the slow client up to 3 s (30 × 100 ms) for sent() to reach 2, so that its request is
    // under way before the one that counts is made.
    for (int wait = 0; wait < 30 && slow.sent() < 2; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The client gives up after its 10 s receive time-out: well inside the 30 s a new connection may
    // wait for its request, and over ten times what even a loaded machine needs (milliseconds when
    // idle). A request left waiting behind the idle connections therefore fails by that time-out.
    Reply reply;
    try {
        reply = call(port_, "GET", "/api/pack/meta");
    } catch (const Poco::TimeoutException&) {
        FAIL() << "a request beside " << IDLE << " idle connections and a slow client got no answer";
    }
    EXPECT_EQ(reply.status, 200);
}

TEST(PrepareEnvironment, ReplacesTheCertificateVariablesAndDefaultsThePack) {
    irvo::test::ScopedEnv env;
    // The path has to be absolute because child processes inherit it and may run in another
    // folder.
    const std::string bundle = certificate_bundle();
    EXPECT_TRUE(fs::path(bundle).is_absolute());
    EXPECT_TRUE(fs::exists(bundle)) << bundle;

    // Only an unset or empty pack becomes "general". An unknown name and one with spaces around it
    // pass through unchanged, as judging names is left to a later step of the start.
    const std::vector<std::pair<std::optional<std::string>, std::string>> packs = {
        {std::nullopt, "general"}, {"", "general"}, {"legal", "legal"}, {"sales", "sales"}, {" Legal ", " Legal "}};
    for (const auto& [given, expected] : packs) {
        // Set anew in every round: the round before left the right bundle in both variables, and
        // without this the later rounds would pass even if nothing were replaced.
        env.set("SSL_CERT_FILE", "/elsewhere/bundle.pem");
        env.set("REQUESTS_CA_BUNDLE", "/elsewhere/bundle.pem");
        if (given) {
            env.set("IRVO_LOCAL_PACK", *given);
        } else {
            env.unset("IRVO_LOCAL_PACK");
        }
        prepare_environment();
        EXPECT_EQ(std::getenv("IRVO_LOCAL_PACK"), expected);
        EXPECT_EQ(std::getenv("SSL_CERT_FILE"), bundle);
        EXPECT_EQ(std::getenv("REQUESTS_CA_BUNDLE"), bundle);
    }

    // Child processes inherit the bundle.
    ProcessSpec listing;
    listing.argv = {"env"};
    listing.timeout = std::chrono::seconds(10);
    const ProcessResult child = run_process(listing);
    ASSERT_TRUE(child.ok()) << child.error;
    // The line break put in front lets the first line of the output match too. With a break on
    // both sides the whole line must agree, so a longer variable name with the same ending does
    // not count.
    EXPECT_NE(("\n" + child.stdout_text).find("\nSSL_CERT_FILE=" + bundle + "\n"), std::string::npos);
    EXPECT_NE(("\n" + child.stdout_text).find("\nREQUESTS_CA_BUNDLE=" + bundle + "\n"), std::string::npos);
}

// Loading the trusted roots is slow, so start-up leaves it to the first HTTPS request. From then on
// HTTPS connections opened without a context of their own verify the peer and its name too.
TEST(PrepareEnvironment, TheFirstHttpsRequestMakesTheVerifyingDefaultContext) {
    irvo::test::ScopedEnv env;
    prepare_environment();
    // The manager is shared by the whole process, so this holds only while no HTTPS request has
    // been made in it before.
    Poco::Net::SSLManager& ssl = Poco::Net::SSLManager::instance();
    // Nothing of ours yet: asked now, the library makes a context of its own.
    EXPECT_NE(ssl.defaultClientContext()->verificationMode(), Poco::Net::Context::VERIFY_STRICT);

    // Nothing listens on that port, so the request must fail. The attempt is enough all the same:
    // by then the verifying context has taken the place of the one the library made above.
    EXPECT_THROW(http_get("https://127.0.0.1:" + std::to_string(free_port()) + "/"), HttpClientError);
    const Poco::Net::Context::Ptr context = ssl.defaultClientContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->verificationMode(), Poco::Net::Context::VERIFY_STRICT);
    EXPECT_FALSE(context->isForServerUse());
}

TEST_F(Embrix, WritesDocumentsThroughItsRoutesAndServesThemUnderStatic) {
    irvo::test::TempFolder templates;
    irvo::test::TempFolder generated;
    // A template with a token split over two differently formatted runs.
    docx::Document blank = docx::Document::blank();
    blank.add_paragraph({docx::Inline::plain("Dear [[CLI")}, "Heading1");
    const fs::path template_path = templates.path() / "letter.docx";
    blank.save(template_path);
    std::string split = read_file(template_path);
    {
        docx::ZipReader package(split);
        std::string main = package.read("word/document.xml");
        // Has to match the saved XML to the letter. If the run were written in another way, find
        // would give npos and replace would throw, so the test cannot go on with an unsplit token.
        const std::string run = R"(<w:t xml:space="preserve">Dear [[CLI</w:t></w:r>)";
        // Adds an italic run behind the first, so the paragraph reads "Dear [[CLIENT]]!" while
        // neither run holds the whole token.
        main.replace(main.find(run), run.size(), run + R"(<w:r><w:rPr><w:i/></w:rPr><w:t>ENT]]!</w:t></w:r>)");
        std::vector<docx::ZipEntry> entries;
        for (const std::string& name : package.names()) {
            // All other parts of the package go over unchanged and in the same order.
            entries.push_back({name, name == "word/document.xml" ? main : package.read(name)});
        }
        irvo::write_file_atomically(template_path, docx::write_zip(entries));
    }

    auto program =
        start({{"IRVO_TEMPLATES_DIR", templates.path().string()}, {"IRVO_GENERATED_DIR", generated.path().string()}});
    ASSERT_NO_FATAL_FAILURE(wait_until_serving(*program));

    const Reply created =
        call(port_, "POST", "/api/docs/test_create",
             R"({"body_text": "# Minutes & <Notes>\n- agreed", "format": "both", "output_basename": "minutes"})");
    ASSERT_EQ(created.status, 200) << created.body;
    // With "both" the reply lists two files, the PDF being the second.
    EXPECT_EQ(created.json()["files"][1]["path"], (generated.path() / "minutes.pdf").string());
    const Reply served = call(port_, "GET", "/static/minutes.pdf");
    EXPECT_EQ(served.status, 200);
    EXPECT_TRUE(served.body.starts_with("%PDF-"));
    ProcessSpec pdftotext;
    // The "-" sends the extracted text to standard output. Finding "&" and "<Notes>" there shows
    // that the special characters reach the PDF as themselves, neither escaped nor dropped.
    pdftotext.argv = {"pdftotext", (generated.path() / "minutes.pdf").string(), "-"};
    pdftotext.timeout = std::chrono::seconds(30);
    EXPECT_NE(run_process(pdftotext).stdout_text.find("Minutes & <Notes>"), std::string::npos);

    // The key is the bare name; the double brackets belong to the template's text alone.
    const Reply filled = call(port_, "POST", "/api/templates/fill_test",
                              R"({"template_name": "letter.docx", "replacements": {"CLIENT": "Ann"}})");
    ASSERT_EQ(filled.status, 200) << filled.body;
    EXPECT_EQ(filled.json()["output_path"], (generated.path() / "letter-filled.docx").string());
    // "Dear [[CLI" and "ENT]]!" become "Dear Ann!": the token is found across both runs, and the
    // "!" behind it in the second run is kept.
    EXPECT_EQ(docx::Document::open(generated.path() / "letter-filled.docx").body_text().paragraphs,
              std::vector<std::string>{"Dear Ann!"});
    // A template name that leads out of the templates folder is refused.
    EXPECT_EQ(
        call(port_, "POST", "/api/templates/fill_test", R"({"template_name": "../letter.docx", "replacements": {}})")
            .status,
        400);
    EXPECT_EQ(call(port_, "POST", "/api/docs/from_chat_messages", R"({"messages": []})").body,
              R"({"detail":"No messages provided."})");

    const std::string log = program->log();
    EXPECT_NE(log.find("[PDF CREATE] output=" + (generated.path() / "minutes.pdf").string() + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[TEMPLATE FILL] template=letter.docx -> output="), std::string::npos) << log;
}

}  // namespace
}  // namespace irvo::launcher::test
