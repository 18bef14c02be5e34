#include <cstdint>
#include <sstream>
#include <type_traits>
#include <unordered_set>

#include <gtest/gtest.h>

#include "common/db/db_scope.h"
#include "common/ids/ids.h"
#include "common/json/json.h"

namespace irvo::test {
namespace {

// Two kinds of id never stand in for each other, nor for a number, nor a number for them: a call
// that swaps a user and a conversation does not compile.
static_assert(!std::is_convertible_v<UserId, ConversationId>);
static_assert(!std::is_convertible_v<ConversationId, UserId>);
static_assert(!std::is_constructible_v<UserId, ProjectId>);
static_assert(!std::is_convertible_v<std::int64_t, UserId>);
static_assert(!std::is_convertible_v<UserId, std::int64_t>);
static_assert(std::is_constructible_v<UserId, std::int64_t>);
static_assert(std::is_trivially_copyable_v<MessageId> && sizeof(MessageId) == sizeof(std::int64_t));

// Written to a stream, JSON and a statement parameter as the plain number, and read back from
// JSON and a database field's text; compared and hashed by the number.
TEST(Ids, TravelAsThePlainNumber) {
    for (const std::int64_t number : {std::int64_t{0}, std::int64_t{42}, std::int64_t{-7}, INT64_MAX}) {
        const ConversationId id{number};
        std::ostringstream written;
        written << id;
        EXPECT_EQ(written.str(), std::to_string(number));
        EXPECT_EQ(Json(id).dump(), std::to_string(number));
        EXPECT_EQ(Json(number).get<ConversationId>(), id);
        EXPECT_EQ(pqxx::to_string(id), std::to_string(number));
        ConversationId read;
        pqxx::from_string(std::to_string(number).c_str(), read);
        EXPECT_EQ(read, id);
    }
    EXPECT_EQ(UserId{}.value(), 0);
    EXPECT_LT(WorkspaceId{1}, WorkspaceId{2});
    const std::unordered_set<ProjectId> seen{ProjectId{1}, ProjectId{2}, ProjectId{1}};
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_THROW(Json("12").get<UserId>(), nlohmann::json::type_error);
}

}  // namespace
}  // namespace irvo::test
