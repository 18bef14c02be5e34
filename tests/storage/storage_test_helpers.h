#pragma once

// Helpers of the tests that read and write the database under test: the pack in use, one
// statement run and committed, JSON compared without key order. The database itself is
// tests/support/test_database.h's TestDatabase.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <pqxx/pqxx>

#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "tests/support/printed_lines.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_database.h"
#include "common/db/db_scope.h"

namespace irvo::storage::test {

using irvo::test::TestDatabase;

// Makes `pack_id` the running pack for the code under test.
inline void use_pack(const std::string& pack_id) {
    core::Settings settings;
    settings.ACTIVE_PACK_ID = pack_id;
    settings.ACTIVE_PACK = *launcher::find_pack(pack_id);
    core::install_settings(settings);
}

using irvo::test::printed_lines;

// Runs one statement on the database under test in a connection of its own, commits it and
// returns its rows.
template <typename... Args>
pqxx::result run(const std::string& sql, Args&&... args) {
    DbScope scope = db();
    pqxx::result rows = scope.exec(sql, std::forward<Args>(args)...);
    scope.commit();
    return rows;
}

// The same JSON value whatever the key order (JSONB keeps its own order of object keys).
inline nlohmann::json unordered(const Json& value) {
    return nlohmann::json::parse(value.dump());
}

}  // namespace irvo::storage::test
