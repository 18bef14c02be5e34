#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <string>

#include <pqxx/pqxx>

#include "tarvel/storage/storage.h"
#include "tests/support/maintenance_connection.h"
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
        // The template is copied file by file rather than block by block through the write-ahead
        // log, which costs less on the test cluster: the checkpoints such a copy asks for are cheap
        // without fsync.
        const std::string name = quoted(name_);
        run_on_maintenance_connection("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        run_on_maintenance_connection("CREATE DATABASE " + name + " TEMPLATE " + quoted(template_name) +
                                      " STRATEGY FILE_COPY");
        env_.set("IRVO_DB_NAME", name_);
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;
    ~TestDatabase() {
        try {
            run_on_maintenance_connection("DROP DATABASE IF EXISTS " + quoted(name_) + " WITH (FORCE)");
        } catch (const std::exception& error) {
            ADD_FAILURE() << "cannot drop " << name_ << ": " << error.what();
        }
    }

    const std::string& name() const { return name_; }

    // One statement on the maintenance database, outside any transaction.
    static void run_on_maintenance(const std::string& sql) { run_on_maintenance_connection(sql); }

private:
    // A database name as an SQL identifier, without a connection of its own to quote it.
    static std::string quoted(const std::string& name) {
        std::string out = "\"";
        for (const char c : name) {
            out += c;
            if (c == '"') {
                out += '"';
            }
        }
        return out + '"';
    }

    ScopedEnv env_;
    std::string name_;
};

}  // namespace irvo::test
