#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <pqxx/pqxx>

#include "tarvel/storage/storage.h"
#include "tests/http/http_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/printed_lines.h"
#include "tests/support/test_database.h"
#include "common/db/db_scope.h"

namespace irvo::storage {
namespace {

using namespace std::chrono_literals;
using irvo::test::printed_lines;

TEST(DatabaseOverload, ARequestThatWaitedInVainForADatabaseSlotIsAnsweredAsOverload) {
    DbSlots slots(1, 200ms);
    Application app;
    app.set_failure_answer(database_failure_answer);
    app.add_route("GET", "/work", {}, [&](Request&) {
        const DbSlots::Slot slot = slots.take();
        return Response::text("done");
    });
    http_test::Served served(app);

    const DbSlots::Slot held = slots.take();  // the one slot, held by this thread meanwhile
    const http_test::Reply busy = served.call("GET", "/work");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body,
              R"({"detail":"Database busy: 1 database operations were running and none ended within 200 ms"})");
    EXPECT_EQ(busy.header("retry-after"), "10");
}

// A statement the database server could not write for want of room (SQLSTATE 53100, as the
// server itself raises it) is answered with what happened, 507 "the database's disk is full", and
// told in the log; a statement that fails otherwise stays a plain 500.
TEST(DatabaseOverload, ADatabaseWhoseDiskIsFullIsAnsweredAsSuch) {
    irvo::test::TestDatabase database;
    Application app;
    app.set_failure_answer(database_failure_answer);
    app.add_route("POST", "/write/{errcode}", {path_param("errcode", ParamType::text)}, [](Request& request) {
        DbScope scope = db();
        // The server raises the error itself, the way its storage layer reports a full disk.
        scope.exec("SELECT raise_for_test($1)", request.param("errcode").get<std::string>());
        return Response::text("written");
    });
    {
        DbScope scope = db();
        scope.exec(
            "CREATE FUNCTION raise_for_test(code text) RETURNS void LANGUAGE plpgsql AS $$ BEGIN "
            "RAISE EXCEPTION 'could not extend file \"base/1/2\": No space left on device' USING ERRCODE = code; "
            "END $$");
        scope.commit();
    }
    http_test::Served served(app);
    http_test::Reply full;
    const std::vector<std::string> lines = printed_lines([&] { full = served.call("POST", "/write/53100"); });
    EXPECT_EQ(full.status, 507);
    EXPECT_EQ(full.body, R"({"detail":"the database's disk is full"})");
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("[DB] The database's disk is full: ")) << lines[0];
    EXPECT_NE(lines[0].find("No space left on device"), std::string::npos) << lines[0];

    // Other write failures of the server (too many columns, out of memory) are no full disk.
    for (const char* other : {"54011", "53200"}) {
        const http_test::Reply failed = served.call("POST", std::string("/write/") + other);
        EXPECT_EQ(failed.status, 500) << other;
    }
}

// The line an outage prints for a connection that failed with `failure`.
std::string outage_line(const std::exception& failure) {
    note_database_reached();  // a new outage: it is told
    std::optional<HttpError> answer;
    const std::vector<std::string> lines = printed_lines([&] { answer = database_failure_answer(failure); });
    EXPECT_TRUE(answer && answer->status() == 503 && answer->detail() == "Database unavailable");
    note_database_reached();
    return lines.empty() ? "" : lines.front();
}

// How the client library reports a connection that failed, by cause (as libpq words it).
TEST(DatabaseOverload, TheOutageLineNamesTheCauseAndAdvisesStartingTheDatabaseOnlyWhenNoneRuns) {
    const std::string hint = "Start the embedded database with: bash scripts/embedded-db.sh start";
    struct Case {
        const char* report;
        const char* cause;
        bool advises_start;
    };
    const std::vector<Case> cases = {
        {"connection to server at \"127.0.0.1\", port 5432 failed: Connection refused\n\tIs the server running on "
         "that host and accepting TCP/IP connections?",
         "the connection was refused", true},
        {"connection to server on socket \"/run/irvo/.s.PGSQL.5432\" failed: No such file or directory\n\tIs the "
         "server running locally and accepting connections on that socket?",
         "the connection was refused", true},
        {"connection to server on socket \"/run/irvo/.s.PGSQL.5432\" failed: could not create socket: Too many open "
         "files",
         "no free file descriptor in this process", false},
        {"connection to server at \"127.0.0.1\", port 5432 failed: timeout expired", "connecting timed out", false},
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  sorry, too many clients already",
         "no connection slot left", false},
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  the database system is starting up",
         "starting or stopping", false},
    };
    for (const Case& c : cases) {
        const std::string line = outage_line(pqxx::broken_connection(c.report));
        EXPECT_TRUE(line.starts_with("[DB] Database unavailable: ")) << line;
        EXPECT_NE(line.find(c.cause), std::string::npos) << line;
        EXPECT_EQ(line.find(hint) != std::string::npos, c.advises_start) << line;
    }
}

TEST(DatabaseOverload, RealConnectionFailuresAreToldByTheirCause) {
    // Nothing listens on the port: refused, and the line says how to start the database.
    {
        const std::string conninfo =
            "host=127.0.0.1 port=" + std::to_string(irvo::test::free_port()) + " dbname=postgres connect_timeout=10";
        try {
            pqxx::connection connection(conninfo);
            FAIL() << "a connection to a port nobody listens on succeeded";
        } catch (const pqxx::broken_connection& failure) {
            const std::string line = outage_line(failure);
            EXPECT_NE(line.find("the connection was refused"), std::string::npos) << line;
            EXPECT_NE(line.find("bash scripts/embedded-db.sh start"), std::string::npos) << line;
        }
    }
    // The process has no descriptor left: said so, and no advice to start a database.
    {
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lowest_free, 0);
        ::close(lowest_free);
        const rlimit none_left{static_cast<rlim_t>(lowest_free), saved.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);
        std::optional<std::string> report;
        try {
            pqxx::connection connection(connection_string("postgres"));
        } catch (const pqxx::broken_connection& failure) {
            report = failure.what();
        }
        ::setrlimit(RLIMIT_NOFILE, &saved);
        ASSERT_TRUE(report) << "a connection was made without a free descriptor";
        const std::string line = outage_line(pqxx::broken_connection(*report));
        EXPECT_NE(line.find("no free file descriptor"), std::string::npos) << line;
        EXPECT_EQ(line.find("embedded-db.sh"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace irvo::storage
