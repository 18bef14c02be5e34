#pragma once

// The ids that pass between the areas, each its own type: a function that takes a user and a
// conversation cannot be called with the two swapped. An id is made from its number on purpose
// (`UserId{42}`) and gives it back with value(); neither converts to the other or to a number by
// itself. It is written to streams and JSON as the plain number; SQL parameters and database fields
// take it the same way where statements run (common/ids/id_string_traits.h, which
// common/db/db_scope.h includes: `row["id"].as<ConversationId>()`).

#include <compare>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace irvo {

template <typename Tag>
class Id {
public:
    constexpr Id() noexcept = default;
    constexpr explicit Id(std::int64_t value) noexcept : value_(value) {}

    constexpr std::int64_t value() const noexcept { return value_; }

    friend constexpr bool operator==(Id, Id) noexcept = default;
    friend constexpr auto operator<=>(Id, Id) noexcept = default;

    friend std::ostream& operator<<(std::ostream& out, Id id) { return out << id.value_; }

private:
    std::int64_t value_ = 0;
};

using UserId = Id<struct UserIdTag>;
using ConversationId = Id<struct ConversationIdTag>;
using ProjectId = Id<struct ProjectIdTag>;
using WorkspaceId = Id<struct WorkspaceIdTag>;
using MessageId = Id<struct MessageIdTag>;

// nlohmann JSON, found by argument-dependent lookup: an id is written as its number and read
// from one.
template <typename BasicJson, typename Tag>
void to_json(BasicJson& json, Id<Tag> id) {
    json = id.value();
}
template <typename BasicJson, typename Tag>
void from_json(const BasicJson& json, Id<Tag>& id) {
    id = Id<Tag>{json.template get<std::int64_t>()};
}

}  // namespace irvo

template <typename Tag>
struct std::hash<irvo::Id<Tag>> {
    std::size_t operator()(irvo::Id<Tag> id) const noexcept { return std::hash<std::int64_t>{}(id.value()); }
};
