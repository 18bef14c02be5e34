/*
 * Tests how the local user, its settings row and its stored token are created, read and
 * overwritten, through real SQL on a test database. Most cases call the storage functions and then
 * read the tables directly, so that a wrong row shows even when the returned value looks right.
 * Expected ids such as 1 and 2 rely on tables that start empty with their id counters at the
 * beginning. The last two tests go without the fixture, because they need a database that cannot
 * be opened or one that has no tables.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/storage/storage_test_helpers.h"
#include "tests/support/run_together.h"

namespace irvo::storage {
namespace {

using test::run;

// gtest builds a new fixture object for each test, so rows and id counters do not carry over from
// one test to the next.
class LocalUserTest : public ::testing::Test {
protected:
    // database_ is already constructed when this runs, so init_db has a database to create its
    // tables in.
    void SetUp() override {
        test::use_pack("general");
        test::printed_lines(init_db);
    }

    // A table name cannot be a bound parameter, so it is joined into the SQL; pass only fixed
    // names.
    static long count(const std::string& table) {
        DbScope scope = db();
        return scope.exec("SELECT count(*) FROM " + table)[0][0].as<long>();
    }

    // One column of the settings row of `user_id`, as text ("<null>" for null).
    static std::string settings_column(std::int64_t user_id, const std::string& column) {
        DbScope scope = db();
        // The cast to text lets one helper read keys, ids and timestamps alike. The row must
        // exist, because [0][0] on an empty result is not checked.
        const pqxx::field field =
            scope.exec("SELECT " + column + "::text FROM local_settings WHERE user_id = $1", user_id)[0][0];
        return field.is_null() ? "<null>" : field.as<std::string>();
    }

    test::TestDatabase database_;
};

TEST_F(LocalUserTest, FirstCallCreatesTheUserAndItsSettingsRowLaterCallsReuseThem) {
    // With no user yet, this call only looks and answers nullopt; the creating is done by
    // ensure_local_user_id below.
    EXPECT_EQ(get_or_create_local_user(), std::nullopt);
    EXPECT_EQ(count("users"), 0) << "the lookup must create nothing";

    EXPECT_EQ(ensure_local_user_id(), UserId{1});
    EXPECT_EQ(ensure_local_user_id(), UserId{1});
    EXPECT_EQ(get_or_create_local_user(), UserId{1});
    EXPECT_EQ(count("users"), 1);
    EXPECT_EQ(count("local_settings"), 1);

    // The settings row takes its defaults: no key, the column's default pack.
    EXPECT_EQ(settings_column(1, "local_api_key"), "<null>");
    EXPECT_EQ(settings_column(1, "active_pack_id"), "general");
    EXPECT_EQ(settings_column(1, "last_synced_at"), "<null>");
    DbScope scope = db();
    EXPECT_TRUE(scope.exec("SELECT password_hash IS NULL AND created_at IS NOT NULL FROM users")[0][0].as<bool>());
}

TEST_F(LocalUserTest, AnExistingUserWithoutSettingsGetsOnlyASettingsRow) {
    run("INSERT INTO users (email) VALUES ('a@x'), ('b@x'), ('c@x')");
    run("DELETE FROM users WHERE id = 1");  // the lowest id is now 2

    // Users 2 and 3 remain without settings, and the lowest id is taken. The counts show that a
    // settings row was added but no user.
    EXPECT_EQ(ensure_local_user_id(), UserId{2});
    EXPECT_EQ(count("users"), 2);
    EXPECT_EQ(count("local_settings"), 1);
    EXPECT_EQ(settings_column(2, "user_id"), "2");
}

TEST_F(LocalUserTest, TwoSettingsRowsTheUserComesFromTheFirstTheTokenFromTheNewest) {
    run("INSERT INTO users (email) VALUES ('a@x'), ('b@x')");
    // User 2 gets the first settings row although user 1 has the lower id, so the answer of 2
    // below can only come from the settings, not from the order of the users.
    run("INSERT INTO local_settings (user_id, local_api_key) VALUES (2, 'oldest-key')");
    run("INSERT INTO local_settings (user_id, local_api_key) VALUES (1, 'newest-key')");

    EXPECT_EQ(ensure_local_user_id(), UserId{2});
    EXPECT_EQ(get_stored_token(), (Json{{"ok", true}, {"token", "newest-key"}}));
    EXPECT_EQ(count("local_settings"), 2);
}

TEST_F(LocalUserTest, ConcurrentFirstCallsCreateOneUserAndAgreeOnItsId) {
    constexpr int THREADS = 16;
    // One round shows a missing guard only now and then; twenty show it almost always.
    for (int round = 0; round < 20; ++round) {
        // RESTART IDENTITY sets the id counters back, so that every round can expect user 1 again.
        run("TRUNCATE users, local_settings RESTART IDENTITY CASCADE");
        // Sized before the threads start: each thread writes only its own slot, so no lock is
        // needed.
        std::vector<std::optional<UserId>> ids(THREADS);
        const std::vector<std::string> errors =
            irvo::test::run_together(THREADS, [&](int i) { ids[i] = ensure_local_user_id(); });
        for (int i = 0; i < THREADS; ++i) {
            EXPECT_EQ(errors[i], "") << "round " << round << ", thread " << i;
            EXPECT_EQ(ids[i], UserId{1}) << "round " << round << ", thread " << i;
        }
        EXPECT_EQ(count("users"), 1) << "round " << round;
        EXPECT_EQ(count("local_settings"), 1) << "round " << round;
    }
}

TEST_F(LocalUserTest, SettingsRecordIsAbsentWithoutARowAndCarriesANullKeyBeforeAnyUpsert) {
    EXPECT_EQ(get_local_settings(UserId{1}), std::nullopt);
    const UserId user_id = ensure_local_user_id();
    // User 2 does not exist here, so this shows that the lookup goes by user id and does not just
    // return the only row.
    EXPECT_EQ(get_local_settings(UserId{user_id.value() + 1}), std::nullopt);

    const std::optional<LocalSettings> settings = get_local_settings(user_id);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->id, 1);
    EXPECT_EQ(settings->user_id, user_id);
    EXPECT_EQ(settings->local_api_key, std::nullopt);
    EXPECT_EQ(settings->last_synced_at, std::nullopt);
}

TEST_F(LocalUserTest, UpsertWritesBothValuesEveryTimeAndTouchesOnlyTheSyncTime) {
    const UserId user_id = ensure_local_user_id();
    // Old times are planted so that an upsert that rewrote either column would show in the
    // comparisons below.
    run("UPDATE local_settings SET created_at = '2001-02-03 04:05:06', updated_at = '2001-02-03 04:05:06'");

    upsert_local_settings(user_id, std::string("sk-first"), std::string("code"));
    EXPECT_EQ(settings_column(user_id.value(), "local_api_key"), "sk-first");
    EXPECT_EQ(settings_column(user_id.value(), "active_pack_id"), "code");
    // Set far back so that the check for a time within the last minute passes only if the second
    // upsert writes it again.
    run("UPDATE local_settings SET last_synced_at = '2002-01-01 00:00:00'");

    // The second call gives no key: the stored key becomes null.
    upsert_local_settings(user_id, std::nullopt, std::string("legal"));
    EXPECT_EQ(count("local_settings"), 1);
    EXPECT_EQ(settings_column(user_id.value(), "local_api_key"), "<null>");
    EXPECT_EQ(settings_column(user_id.value(), "active_pack_id"), "legal");
    EXPECT_EQ(settings_column(user_id.value(), "created_at"), "2001-02-03 04:05:06");
    EXPECT_EQ(settings_column(user_id.value(), "updated_at"), "2001-02-03 04:05:06");
    {
        DbScope scope = db();
        EXPECT_TRUE(scope
                        .exec("SELECT last_synced_at > LOCALTIMESTAMP - interval '1 minute' "
                              "FROM local_settings")[0][0]
                        .as<bool>());
    }

    // Giving only the key clears the pack id.
    upsert_local_settings(user_id, std::string("sk-second ☃"));
    EXPECT_EQ(settings_column(user_id.value(), "active_pack_id"), "<null>");
    const std::optional<LocalSettings> settings = get_local_settings(user_id);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->local_api_key, "sk-second ☃");
    ASSERT_TRUE(settings->last_synced_at.has_value());
    // Characters 0 to 9 are the date, so index 10 is the separator: the record has a T where the
    // database's own text form has a space.
    EXPECT_EQ(settings->last_synced_at->at(10), 'T') << *settings->last_synced_at;
}

TEST_F(LocalUserTest, UpsertThatInsertsStoresAnAbsentPackAsNullNotTheDefault) {
    run("INSERT INTO users (email) VALUES ('a@x')");
    // No settings row exists yet, so this takes the inserting path. The omitted pack is written as
    // an explicit null, whereas the row made by ensure_local_user_id gets the column default
    // "general".
    upsert_local_settings(UserId{1}, std::string("sk-only"));
    EXPECT_EQ(settings_column(1, "local_api_key"), "sk-only");
    EXPECT_EQ(settings_column(1, "active_pack_id"), "<null>");
    EXPECT_NE(settings_column(1, "last_synced_at"), "<null>");
    // The local user is then this row's user; nothing new is created.
    EXPECT_EQ(ensure_local_user_id(), UserId{1});
    EXPECT_EQ(count("local_settings"), 1);
}

TEST_F(LocalUserTest, UpsertForAMissingUserFailsAndStoresNothing) {
    // The upsert does not create the user it is given; the foreign key rejects the row.
    EXPECT_THROW(upsert_local_settings(UserId{42}, std::string("sk")), pqxx::foreign_key_violation);
    EXPECT_EQ(count("local_settings"), 0);
}

TEST_F(LocalUserTest, AKeyHoldingNulIsRefusedInsteadOfStoredCutShort) {
    run("INSERT INTO users (email) VALUES ('a@x')");
    // The length 8 counts the NUL: three characters before it and four after. Without it the
    // string would end at the NUL and hold just "sk-", which is a valid key.
    EXPECT_THROW(upsert_local_settings(UserId{1}, std::string("sk-\0tail", 8)), std::invalid_argument);
    EXPECT_EQ(count("local_settings"), 0);
}

TEST_F(LocalUserTest, ConcurrentUpsertsForOneUserAllSucceedAndLeaveOneRow) {
    run("INSERT INTO users (email) VALUES ('a@x')");
    constexpr int THREADS = 16;
    const std::vector<std::string> errors = irvo::test::run_together(
        THREADS, [](int i) { upsert_local_settings(UserId{1}, "key-" + std::to_string(i), std::string("general")); });
    for (int i = 0; i < THREADS; ++i) {
        EXPECT_EQ(errors[i], "") << "thread " << i;
    }
    EXPECT_EQ(count("local_settings"), 1);
    // Any of the threads may write last, so only the prefix of the surviving key can be checked.
    EXPECT_EQ(settings_column(1, "local_api_key").rfind("key-", 0), 0u);
}

TEST_F(LocalUserTest, StoredTokenIsOnlyAnsweredForANonEmptyKey) {
    const Json no_token = {{"ok", false}, {"token", nullptr}};
    EXPECT_EQ(get_stored_token(), no_token) << "no row";
    EXPECT_EQ(count("users"), 0) << "reading the token must not create the local user";

    const UserId user_id = ensure_local_user_id();
    EXPECT_EQ(get_stored_token(), no_token) << "null key";
    upsert_local_settings(user_id, std::string(""));
    EXPECT_EQ(get_stored_token(), no_token) << "empty key";

    // The outer spaces and the non-ASCII character must come back unchanged: the key is neither
    // trimmed nor altered.
    const std::string key = " sk-live ☃ ";
    upsert_local_settings(user_id, key);
    // Comparing the serialized text also checks the order of the members.
    EXPECT_EQ(dumps_compact(get_stored_token()), dumps_compact(Json{{"ok", true}, {"token", key}}));
}

TEST(StoredToken, ADatabaseThatCannotBeOpenedAnswersAnErrorInsteadOfThrowing) {
    test::use_pack("general");
    irvo::test::ScopedEnv env;
    env.set("IRVO_DB_NAME", "irvo_no_such_database");
    const Json answer = get_stored_token();
    // Exactly two members, ok and error: the failure answer carries no token, unlike the answer
    // for a missing key.
    ASSERT_EQ(answer.size(), 2u) << answer.dump();
    EXPECT_EQ(answer["ok"], false);
    ASSERT_TRUE(answer["error"].is_string()) << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find("irvo_no_such_database"), std::string::npos) << answer.dump();
    // Members keep the order they were added in; sorted by name, "error" would come first.
    EXPECT_EQ(answer.begin().key(), "ok");
}

TEST(LocalUserFailures, DatabaseFailuresReachTheCaller) {
    test::use_pack("general");
    test::TestDatabase empty;  // no tables
    // Unlike get_stored_token, which turns a failure into an answer, these three let the pqxx
    // exception through with its type intact.
    EXPECT_THROW(ensure_local_user_id(), pqxx::undefined_table);
    EXPECT_THROW(get_local_settings(UserId{1}), pqxx::undefined_table);
    EXPECT_THROW(upsert_local_settings(UserId{1}), pqxx::undefined_table);
}

}  // namespace
}  // namespace irvo::storage
