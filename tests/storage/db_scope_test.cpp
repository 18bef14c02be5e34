#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/env/env.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/free_port.h"

namespace irvo::storage {
namespace {

using test::TestDatabase;

class DbScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::use_pack("general");
        DbScope scope = db();
        scope.exec("CREATE TABLE notes (id SERIAL PRIMARY KEY, body TEXT NOT NULL)");
        scope.commit();
    }

    static long count_notes(const std::string& body) {
        DbScope scope = db();
        return scope.exec("SELECT count(*) AS n FROM notes WHERE body = $1", body)[0]["n"].as<long>();
    }

    TestDatabase database_;
};

TEST_F(DbScopeTest, OpensTheNamedDatabaseAndReadsRowsByName) {
    DbScope scope = db();
    const pqxx::result rows = scope.exec("SELECT current_database() AS name, $1::int + 1 AS next", 41);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"].as<std::string>(), database_.name());
    EXPECT_EQ(rows[0]["next"].as<int>(), 42);
    EXPECT_EQ(rows[0][1].as<int>(), 42);
}

TEST_F(DbScopeTest, UncommittedWorkIsDiscardedWhenTheScopeCloses) {
    {
        DbScope scope = db();
        scope.exec("INSERT INTO notes (body) VALUES ($1)", std::string("left behind"));
        DbScope moved = std::move(scope);  // the open transaction moves with the connection
        moved.exec("INSERT INTO notes (body) VALUES ($1)", std::string("left behind"));
    }
    EXPECT_EQ(count_notes("left behind"), 0);
}

TEST_F(DbScopeTest, CommittedWorkSurvivesALaterFailure) {
    EXPECT_THROW(
        {
            DbScope scope = db();
            scope.exec("INSERT INTO notes (body) VALUES ($1)", std::string("kept"));
            scope.commit();
            scope.exec("INSERT INTO notes (body) VALUES ($1)", std::string("lost"));
            scope.exec("INSERT INTO notes (body) VALUES (NULL)");  // violates NOT NULL
        },
        pqxx::sql_error);
    EXPECT_EQ(count_notes("kept"), 1);
    EXPECT_EQ(count_notes("lost"), 0);
}

TEST_F(DbScopeTest, RollbackDiscardsAndTheNextStatementStartsAfresh) {
    DbScope scope = db();
    scope.exec("INSERT INTO notes (body) VALUES ($1)", std::string("undone"));
    EXPECT_THROW(scope.exec("SELECT 1/0"), pqxx::sql_error);
    scope.rollback();
    scope.exec("INSERT INTO notes (body) VALUES ($1)", std::string("after rollback"));
    scope.commit();
    scope.commit();  // nothing open: no effect
    EXPECT_EQ(count_notes("undone"), 0);
    EXPECT_EQ(count_notes("after rollback"), 1);
}

// A closing scope ends its open transaction before it ends the connection, whatever state the
// transaction is in; one with nothing open sends nothing more. Read from what the client sent.
TEST_F(DbScopeTest, AClosingScopeEndsItsTransactionBeforeTheConnection) {
    struct Case {
        std::string name;
        std::function<void(DbScope&)> work;
        bool rollback_sent;
    };
    const std::vector<Case> cases = {
        {"a read left open", [](DbScope& s) { s.exec("SELECT count(*) FROM notes"); }, true},
        {"a write left open", [](DbScope& s) { s.exec("INSERT INTO notes (body) VALUES ('open')"); }, true},
        {"a failed statement",
         [](DbScope& s) { EXPECT_THROW(s.exec("SELECT 1/0"), pqxx::sql_error); }, true},
        {"committed", [](DbScope& s) { s.exec("SELECT 1"); s.commit(); }, false},
        {"nothing run", [](DbScope&) {}, false},
    };
    for (const Case& c : cases) {
        std::FILE* trace = std::tmpfile();
        ASSERT_NE(trace, nullptr);
        {
            auto connection = std::make_unique<pqxx::connection>(connection_string(database_.name()));
            connection->trace(trace);
            DbScope scope(std::move(connection));
            c.work(scope);
        }
        std::fflush(trace);
        std::rewind(trace);
        std::string sent;
        for (char buffer[4096]; const std::size_t n = std::fread(buffer, 1, sizeof buffer, trace);) {
            sent.append(buffer, n);
        }
        std::fclose(trace);
        const std::size_t rollback = sent.find("\"ROLLBACK\"");
        const std::size_t terminate = sent.find("Terminate");
        ASSERT_NE(terminate, std::string::npos) << c.name << ":\n" << sent;
        if (c.rollback_sent) {
            ASSERT_NE(rollback, std::string::npos) << c.name << ":\n" << sent;
            EXPECT_LT(rollback, terminate) << c.name;
        } else {
            EXPECT_EQ(rollback, std::string::npos) << c.name << ":\n" << sent;
        }
    }
    EXPECT_EQ(count_notes("open"), 0);
}

// The server's rule: after a failed statement only a return to an earlier savepoint goes on;
// otherwise the transaction ends without committing, however the holder ends it.
TEST_F(DbScopeTest, AfterAFailedStatementOnlyASavepointKeepsTheTransaction) {
    DbScope scope = db();
    scope.exec("INSERT INTO notes (body) VALUES ($1)", std::string("before"));
    scope.exec("SAVEPOINT tried");
    EXPECT_THROW(scope.exec("SELECT 1/0"), pqxx::sql_error);
    scope.exec("ROLLBACK TO SAVEPOINT tried");
    scope.exec("INSERT INTO notes (body) VALUES ($1)", std::string("after"));
    scope.commit();

    scope.exec("INSERT INTO notes (body) VALUES ($1)", std::string("lost"));
    EXPECT_THROW(scope.exec("SELECT 1/0"), pqxx::sql_error);
    EXPECT_THROW(scope.exec("INSERT INTO notes (body) VALUES ($1)", std::string("lost")), pqxx::sql_error);
    EXPECT_THROW(scope.commit(), pqxx::usage_error);
    scope.exec("INSERT INTO notes (body) VALUES ($1)", std::string("next"));  // a new transaction
    scope.commit();
    for (const auto& [body, count] :
         std::vector<std::pair<std::string, long>>{{"before", 1}, {"after", 1}, {"lost", 0}, {"next", 1}}) {
        EXPECT_EQ(count_notes(body), count) << body;
    }
}

// A database without the `vector` type gains it before the first statement of a scope, committed
// by itself: it stays although the holder never commits.
TEST(DbScopeExtension, IsCreatedWhereMissingBeforeTheFirstStatement) {
    test::use_pack("general");
    const TestDatabase bare("_no_vector", "template0");
    const auto installed = [&] {
        pqxx::connection connection(connection_string(bare.name()));
        return pqxx::nontransaction(connection)
            .exec("SELECT count(*) FROM pg_extension WHERE extname = 'vector'")[0][0]
            .as<int>();
    };
    ASSERT_EQ(installed(), 0);
    {
        DbScope scope = db();
        EXPECT_EQ(scope.exec("SELECT '[1,2]'::vector(2)::text")[0][0].as<std::string>(), "[1,2]");
    }
    EXPECT_EQ(installed(), 1);
}

// Once a connection has found the type, later scopes of that database do not look for it again:
// with the extension dropped behind the process's back, a scope that needs no vector runs without
// recreating it. A statement that fails for want of the type makes the next scope look again.
TEST(DbScopeExtension, IsLookedForOnceUntilAStatementMissesTheType) {
    test::use_pack("general");
    const TestDatabase database("_vector_once", "template0");  // the extension made by our role, so it may drop it
    const auto installed = [&] {
        pqxx::connection connection(connection_string(database.name()));
        return pqxx::nontransaction(connection)
            .exec("SELECT count(*) FROM pg_extension WHERE extname = 'vector'")[0][0]
            .as<int>();
    };
    db().exec("SELECT 1");
    ASSERT_EQ(installed(), 1);
    {
        pqxx::connection connection(connection_string(database.name()));
        pqxx::nontransaction(connection).exec("DROP EXTENSION vector");
    }

    db().exec("SELECT 1");
    EXPECT_EQ(installed(), 0);
    {
        DbScope scope = db();
        EXPECT_THROW(scope.exec("SELECT '[1,2]'::vector(2)::text"), pqxx::sql_error);
    }
    DbScope scope = db();
    EXPECT_EQ(scope.exec("SELECT '[1,2]'::vector(2)::text")[0][0].as<std::string>(), "[1,2]");
    EXPECT_EQ(installed(), 1);
}

// libpq would send a text parameter only up to its first NUL; such a parameter is refused before
// anything is sent, so the open transaction goes on unharmed.
TEST_F(DbScopeTest, TextParametersHoldingNulAreRefusedBeforeSending) {
    const std::string with_nul("cut\0here", 8);
    const std::vector<std::string> dynamic{"fine", with_nul};
    DbScope scope = db();
    scope.exec("INSERT INTO notes (body) VALUES ($1)", std::string("before"));
    for (const auto& attempt : std::vector<std::function<void()>>{
             [&] { scope.exec("INSERT INTO notes (body) VALUES ($1)", with_nul); },
             [&] { scope.exec("INSERT INTO notes (body) VALUES ($1), ($2)", 7, std::string(1, '\0')); },
             [&] {
                 scope.exec("INSERT INTO notes (body) VALUES ($1), ($2)", pqxx::prepare::make_dynamic_params(dynamic));
             },
         }) {
        try {
            attempt();
            ADD_FAILURE() << "a parameter holding NUL was sent";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "A string literal cannot contain NUL (0x00) characters.");
        }
    }
    scope.exec("INSERT INTO notes (body) VALUES ($1)", std::string("after"));
    scope.commit();
    EXPECT_EQ(count_notes("before"), 1);
    EXPECT_EQ(count_notes("after"), 1);
    EXPECT_EQ(count_notes("cut"), 0);
    EXPECT_EQ(count_notes("fine"), 0);
}

TEST_F(DbScopeTest, VectorsTravelAsText) {
    DbScope scope = db();
    scope.exec("CREATE TEMP TABLE v (e VECTOR(3))");
    scope.exec("INSERT INTO v VALUES ($1::vector)", std::string("[1,2.5,-3]"));
    const pqxx::result rows = scope.exec("SELECT e::text AS e, e <#> $1::vector AS ip FROM v", std::string("[1,1,1]"));
    EXPECT_EQ(rows[0]["e"].as<std::string>(), "[1,2.5,-3]");
    EXPECT_DOUBLE_EQ(rows[0]["ip"].as<double>(), -0.5);
}

TEST_F(DbScopeTest, DefaultDatabaseIsNamedAfterTheRunningPack) {
    irvo::test::ScopedEnv env;
    env.unset("IRVO_DB_NAME");
    test::use_pack("legal");  // a database the system never creates itself
    try {
        DbScope scope = db();
        EXPECT_EQ(scope.exec("SELECT current_database()")[0][0].as<std::string>(), "irvo_legal");
    } catch (const pqxx::broken_connection& error) {
        EXPECT_NE(std::string(error.what()).find("\"irvo_legal\" does not exist"), std::string::npos) << error.what();
    }
}

TEST_F(DbScopeTest, APortThatIsNoPortFailsBeforeConnectingNamingItsSetting) {
    const std::string real_port = env_value("IRVO_DB_PORT").value_or("5432");
    irvo::test::ScopedEnv env;
    // The failure names the setting: "IRVO_DB_PORT is not a decimal whole number: 'abc'".
    for (const char* port : {"54x", "", "5432.0", "0x10", "abc", "19 671", "19_671", "+5432", "0", "65536"}) {
        env.set("IRVO_DB_PORT", port);
        try {
            db();
            ADD_FAILURE() << port << " was taken";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()).rfind("IRVO_DB_PORT is ", 0), 0u) << error.what();
        }
    }
    // Surrounding blanks are allowed, as for any whole number.
    env.set("IRVO_DB_PORT", " " + real_port + "\n");
    EXPECT_NO_THROW(db());
}

TEST_F(DbScopeTest, UnreachableServerIsABrokenConnection) {
    irvo::test::ScopedEnv env;
    env.set("IRVO_DB_HOST", "127.0.0.1");
    env.set("IRVO_DB_PORT", std::to_string(irvo::test::free_port()));
    EXPECT_THROW(db(), pqxx::broken_connection);
}

TEST_F(DbScopeTest, TheKeptMaintenanceConnectionFollowsTheServerTheEnvironmentNames) {
    TestDatabase::run_on_maintenance("SELECT 1");  // kept, on the suite's cluster
    irvo::test::ScopedEnv env;
    env.set("IRVO_DB_HOST", "127.0.0.1");
    env.set("IRVO_DB_PORT", std::to_string(irvo::test::free_port()));
    EXPECT_THROW(TestDatabase::run_on_maintenance("SELECT 1"), pqxx::broken_connection);
}

TEST(ConnectionString, QuotesAndBackslashesInValuesStayInsideTheirValue) {
    test::use_pack("general");
    // A database whose name holds the characters a connection string must escape.
    const TestDatabase odd("_it's \\ odd");
    DbScope scope = db();
    EXPECT_EQ(scope.exec("SELECT current_database() AS name")[0]["name"].as<std::string>(), odd.name());
}

TEST(ConnectionString, AValueCannotAddSettings) {
    test::use_pack("general");
    irvo::test::ScopedEnv env;
    env.set("IRVO_DB_NAME", "missing' port='1");
    try {
        db();
        FAIL() << "opened a database that does not exist";
    } catch (const pqxx::broken_connection& error) {
        // The server on the right port answered about the whole name; port 1 was never tried.
        EXPECT_NE(std::string(error.what()).find("\"missing' port='1\" does not exist"), std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace irvo::storage
