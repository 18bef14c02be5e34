// A running turn's watch on its conversation: the delete marks the watches of its conversation
// alone, from just before its commit (a watch made while it commits is marked as it is made), and
// a delete whose commit fails takes its marks back.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include <pqxx/pqxx>

#include "tests/storage/storage_test_helpers.h"
#include "tests/support/eventually.h"

namespace irvo::storage {
namespace {

using test::run;

constexpr std::int64_t kCommitLock = 4242;

class ConversationWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::use_pack("general");
        test::printed_lines(init_db);
        user_ = ensure_local_user_id();
        // A delete of a conversation commits once the test lets it (an advisory lock the test
        // holds), and then fails when commit_outcome says so.
        run("CREATE TABLE commit_outcome (fail boolean NOT NULL)");
        run("INSERT INTO commit_outcome VALUES (false)");
        run("CREATE FUNCTION held_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "PERFORM pg_advisory_xact_lock(" +
            std::to_string(kCommitLock) +
            "); IF (SELECT fail FROM commit_outcome) THEN RAISE EXCEPTION 'the commit fails'; END IF; "
            "RETURN NULL; END $$");
        run("CREATE CONSTRAINT TRIGGER held_commit AFTER DELETE ON conversations DEFERRABLE INITIALLY DEFERRED "
            "FOR EACH ROW EXECUTE FUNCTION held_commit()");
    }

    test::TestDatabase database_;
    UserId user_;
};

TEST_F(ConversationWatchTest, TheDeleteMarksTheWatchesOfItsConversationAsItCommits) {
    for (const bool commits : {true, false}) {
        SCOPED_TRACE(commits ? "the commit succeeds" : "the commit fails");
        run("UPDATE commit_outcome SET fail = $1", !commits);
        const ConversationId deleted = create_conversation(user_, std::string("deleted"));
        const ConversationId kept = create_conversation(user_, std::string("kept"));
        const ConversationWatch watch(user_, deleted), again(user_, deleted), other(user_, kept);

        pqxx::connection holder(connection_string(std::getenv("IRVO_DB_NAME")));
        pqxx::nontransaction(holder).exec("SELECT pg_advisory_lock(" + std::to_string(kCommitLock) + ")");
        std::exception_ptr failure;
        std::thread deleter([&] {
            try {
                delete_conversation_endpoint(deleted.value(), {});
            } catch (...) {
                failure = std::current_exception();
            }
        });
        const bool committing = irvo::test::eventually(
            [] {
                return run("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                           "AND wait_event = 'advisory'")[0][0]
                           .as<int>() == 1;
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(committing);
        // Committing: its watches are marked, and so is one made now; another conversation's is not.
        const ConversationWatch late(user_, deleted);
        EXPECT_TRUE(watch.deleted());
        EXPECT_TRUE(again.deleted());
        EXPECT_TRUE(late.deleted());
        EXPECT_FALSE(other.deleted());
        pqxx::nontransaction(holder).exec("SELECT pg_advisory_unlock(" + std::to_string(kCommitLock) + ")");
        deleter.join();

        EXPECT_EQ(failure == nullptr, commits);
        EXPECT_EQ(watch.deleted(), commits);
        EXPECT_EQ(late.deleted(), commits);
        EXPECT_FALSE(other.deleted());
        EXPECT_EQ(run("SELECT count(*) FROM conversations WHERE id = $1", deleted)[0][0].as<int>(), commits ? 0 : 1);
        // A watch made once the delete has ended is the intake's: its read finds the conversation
        // gone, or there.
        EXPECT_FALSE(ConversationWatch(user_, deleted).deleted());
    }
}

}  // namespace
}  // namespace irvo::storage
