#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <string>

#include <pqxx/pqxx>

#include "tarvel/storage/storage.h"
#include "tests/support/scoped_env.h"
#include "common/db/db_scope.h"

namespace irvo::test {

// A database of its own for one test, named uniquely so that test programs can run in
// parallel; IRVO_DB_NAME points at it while the object lives. Dropped at the end. It is a copy
// of template1 (which has the `vector` type) unless another template is named ("template0":
// an empty database).
class TestDatabase {
public:
    explicit TestDatabase(const std::string& suffix = "", const std::string& template_name = "template1") {
        static std::atomic<int> counter{0};
        name_ = "irvo_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + suffix;
        // One maintenance connection for both steps: on some virtual machines a new database
        // backend costs tens of milliseconds of CPU, and every test pays for these. The template is
        // copied file by file rather than block by block through the write-ahead log, which costs
        // less on the test cluster: the checkpoints such a copy asks for are cheap without fsync.
        pqxx::connection connection(storage::connection_string("postgres"));
        const std::string name = connection.quote_name(name_);
        pqxx::nontransaction statements(connection);
        statements.exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        statements.exec("CREATE DATABASE " + name + " TEMPLATE " + connection.quote_name(template_name) +
                        " STRATEGY FILE_COPY");
        env_.set("IRVO_DB_NAME", name_);
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;
    ~TestDatabase() {
        try {
            pqxx::connection connection(storage::connection_string("postgres"));
            pqxx::nontransaction statement(connection);
            statement.exec("DROP DATABASE IF EXISTS " + connection.quote_name(name_) + " WITH (FORCE)");
        } catch (const std::exception& error) {
            ADD_FAILURE() << "cannot drop " << name_ << ": " << error.what();
        }
    }

    const std::string& name() const { return name_; }

    // One statement on the maintenance database, outside any transaction.
    static void run_on_maintenance(const std::string& sql) {
        pqxx::connection connection(storage::connection_string("postgres"));
        pqxx::nontransaction statement(connection);
        statement.exec(sql);
    }

private:
    ScopedEnv env_;
    std::string name_;
};

}  // namespace irvo::test
