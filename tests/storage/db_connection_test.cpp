#include <gtest/gtest.h>

#include <string>

#include "tarvel/storage/connection_settings.h"
#include "common/env/env.h"
#include "tests/storage/storage_test_helpers.h"

namespace irvo::storage {
namespace {

using test::TestDatabase;

bool asks_no_tls(const std::string& conninfo) {
    return conninfo.ends_with(" sslmode='disable'");
}

// The test command's cluster reached both ways: through its private socket folder, as the run
// command reaches the embedded database, and over TCP on 127.0.0.1, as a user's own server is.
class DbConnection : public ::testing::Test {
protected:
    void SetUp() override {
        socket_folder_ = env_value("IRVO_DB_HOST").value_or("");
        password_ = env_value("TESTDB_PASSWORD");
        if (!socket_folder_.starts_with("/") || !password_ || !env_value("TESTDB_PORT")) {
            GTEST_SKIP() << "needs the test command's database (socket folder, TESTDB_PORT, TESTDB_PASSWORD)";
        }
        test::use_pack("general");
        env_.unset("PGSSLMODE");
    }

    void use_tcp(const std::string& host = "127.0.0.1") {
        env_.set("IRVO_DB_HOST", host);
        env_.set("IRVO_DB_PORT", *env_value("TESTDB_PORT"));
        env_.set("IRVO_DB_PASSWORD", *password_);
        forget_loopback_tls(connection_settings());
    }

    std::string opened_database() { return db().exec("SELECT current_database()")[0][0].as<std::string>(); }

    TestDatabase database_;
    irvo::test::ScopedEnv env_;  // restored before the database is dropped
    std::string socket_folder_;
    std::optional<std::string> password_;
};

TEST_F(DbConnection, TheSocketFolderNeedsNoPasswordWhileTcpLoginsDo) {
    env_.unset("IRVO_DB_PASSWORD");
    EXPECT_EQ(opened_database(), database_.name());

    use_tcp();
    EXPECT_EQ(opened_database(), database_.name());
    env_.unset("IRVO_DB_PASSWORD");
    EXPECT_THROW(db(), pqxx::broken_connection);
    env_.set("IRVO_DB_PASSWORD", *password_ + "x");
    EXPECT_THROW(db(), pqxx::broken_connection);
}

// The test cluster has no TLS. libpq's default asks a TCP server for it first; once a connection
// has found a loopback server without it, later ones do not ask.
TEST_F(DbConnection, ALoopbackServerWithoutTlsIsNotAskedForItAgain) {
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        use_tcp(host);
        EXPECT_FALSE(asks_no_tls(connection_string("x"))) << host;
        EXPECT_EQ(opened_database(), database_.name());
        EXPECT_TRUE(asks_no_tls(connection_string("x"))) << host;
        DbScope scope = db();
        EXPECT_FALSE(scope.exec("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")[0][0].as<bool>());
    }

    // A TLS mode the user chose stands; socket folders and other hosts are left alone.
    env_.set("PGSSLMODE", "prefer");
    EXPECT_FALSE(asks_no_tls(connection_string("x")));
    env_.unset("PGSSLMODE");
    env_.set("IRVO_DB_HOST", socket_folder_);
    EXPECT_EQ(opened_database(), database_.name());
    EXPECT_FALSE(asks_no_tls(connection_string("x")));
    env_.set("IRVO_DB_HOST", "db.example.invalid");
    EXPECT_FALSE(asks_no_tls(connection_string("x")));

    // A failed connection drops what was learnt: the server may have changed.
    use_tcp();
    remember_loopback_tls(connection_settings(), false);
    env_.set("IRVO_DB_PASSWORD", "wrong");
    EXPECT_THROW(db(), pqxx::broken_connection);
    EXPECT_FALSE(asks_no_tls(connection_string("x")));
}

}  // namespace
}  // namespace irvo::storage
