#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <pqxx/pqxx>

#include "tarvel/storage/storage.h"
#include "tests/support/eventually.h"
#include "common/db/db_scope.h"

namespace irvo::test {

// A connection of its own to the test's database (IRVO_DB_NAME) that reads the database's own
// statistics once every other connection to it has ended: a closed connection's backend reports
// its session as it ends, so a count read earlier may miss the last ones.
class DatabaseWatcher {
public:
    DatabaseWatcher() : connection_(storage::connection_string(std::getenv("IRVO_DB_NAME"))) {}

    // The first row of `sql`, read once no connection but the watcher's is open; a failure naming
    // `whose` connections (say "the turn's") when they have not all ended within 60 s.
    pqxx::row settled(const std::string& sql, const std::string& whose) {
        EXPECT_TRUE(eventually([&] { return others_open() == 0; }, std::chrono::seconds(60)))
            << whose << " connections did not end within 60 s";
        pqxx::nontransaction query(connection_);
        return query.exec(sql)[0];
    }

    // The sessions the database has counted, read as settled() does.
    std::int64_t settled_sessions(const std::string& whose) {
        return settled("SELECT sessions FROM pg_stat_database WHERE datname = current_database()", whose)[0]
            .as<std::int64_t>();
    }

private:
    int others_open() {
        pqxx::nontransaction query(connection_);
        return query
            .exec(
                "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                "AND pid <> pg_backend_pid()")[0][0]
            .as<int>();
    }

    pqxx::connection connection_;
};

}  // namespace irvo::test
