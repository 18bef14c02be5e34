#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvel/app/app.h"
#include "tarvel/messaging/messaging.h"
#include "common/http/application.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace irvo::storage {
namespace {

using test::printed_lines;

bool database_exists(const std::string& name) {
    pqxx::connection connection(connection_string("postgres"));
    pqxx::nontransaction query(connection);
    return !query.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", name).empty();
}

// The only test that drops the general and code packs' databases; every started server creates
// them too, so it runs alone.
TEST(EnsureDatabasesExist, CreatesTheMissingPackDatabasesThenReportsThemPresent) {
    // Another database named by IRVO_DB_NAME plays no part.
    test::TestDatabase unrelated;
    for (const char* name : {"irvo_general", "irvo_code"}) {
        test::TestDatabase::run_on_maintenance(std::string("DROP DATABASE IF EXISTS ") + name + " WITH (FORCE)");
    }

    EXPECT_EQ(printed_lines(ensure_databases_exist),
              (std::vector<std::string>{"[DB] Creating database: irvo_general", "[DB] Creating database: irvo_code",
                                        "[DB] All databases ready"}));
    EXPECT_TRUE(database_exists("irvo_general"));
    EXPECT_TRUE(database_exists("irvo_code"));

    EXPECT_EQ(printed_lines(ensure_databases_exist),
              (std::vector<std::string>{"[DB] Database exists: irvo_general", "[DB] Database exists: irvo_code",
                                        "[DB] All databases ready"}));

    // One present, one missing: only the missing one is created.
    test::TestDatabase::run_on_maintenance("DROP DATABASE irvo_code WITH (FORCE)");
    EXPECT_EQ(printed_lines(ensure_databases_exist),
              (std::vector<std::string>{"[DB] Database exists: irvo_general", "[DB] Creating database: irvo_code",
                                        "[DB] All databases ready"}));
    EXPECT_TRUE(database_exists("irvo_code"));
    EXPECT_FALSE(database_exists("irvo_legal"));

    // Loading the back end starts the briefing thread; its start-up step makes the databases,
    // then the running pack's schema (in the database IRVO_DB_NAME names). The relay waits for
    // the server to listen.
    irvo::test::TempFolder home;
    irvo::test::ScopedEnv env;
    env.set("HOME", home.path().string());
    env.set("IRVO_LOCAL_PACK", "general");
    std::vector<std::string> lines = printed_lines([] { app::load_backend().run_startup(); });
    messaging::stop_ws_relay();
    messaging::stop_briefing_thread();
    // The front-end line depends on whether a build folder exists beside the binaries.
    std::erase_if(lines, [](const std::string& line) { return line.rfind("[FRONTEND]", 0) == 0; });
    ASSERT_GE(lines.size(), 8u);
    const std::vector<std::string> head(lines.begin(), lines.begin() + 8);
    EXPECT_EQ(head,
              (std::vector<std::string>{
                  "[LOCAL PACK] ACTIVE_PACK_ID= general",
                  "[TEMPLATES_DIR] " + (core::library_folder() / "templates").string(),
                  "[GENERATED_DOCS_DIR] " + (home.path() / "Library/Application Support/Irvo/generated_docs").string(),
                  "[BRIEFING] Scheduler started — briefing at 07:00 daily", "[DB] Database exists: irvo_general",
                  "[DB] Database exists: irvo_code", "[DB] All databases ready", ">> Created: users"}));
    EXPECT_EQ(lines.back(), ">> Created: vector_memory");
    DbScope scope = db();
    EXPECT_EQ(scope.exec("SELECT to_regclass('vector_memory') IS NOT NULL AS made")[0]["made"].as<bool>(), true);
}

TEST(EnsureDatabasesExist, FailuresBecomeOneLineAndNeverThrow) {
    irvo::test::ScopedEnv env;
    env.set("IRVO_DB_PORT", "not-a-port");
    std::vector<std::string> lines;
    EXPECT_NO_THROW(lines = printed_lines(ensure_databases_exist));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[DB] Error ensuring databases: IRVO_DB_PORT is not a decimal whole number: 'not-a-port'");

    // Nothing listens on the port: the server's refusal, on one line.
    env.set("IRVO_DB_HOST", "127.0.0.1");
    env.set("IRVO_DB_PORT", "1");
    EXPECT_NO_THROW(lines = printed_lines(ensure_databases_exist));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[DB] Error ensuring databases: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("127.0.0.1"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace irvo::storage
