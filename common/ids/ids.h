#pragma once

// The ids that pass between the areas, each its own type: a function that takes a user and a
// conversation cannot be called with the two swapped. An id is made from its number on purpose
// (`UserId{42}`) and gives it back with value(); neither converts to the other or to a number by
// itself. It is written to streams, JSON and SQL parameters as the plain number, and read back
// from a database field (`row["id"].as<ConversationId>()`).

#include <compare>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include <pqxx/strconv>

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

// A statement parameter and a field read back: the plain number.
template <typename Tag>
struct pqxx::string_traits<irvo::Id<Tag>> {
    static constexpr const char* name() noexcept { return "irvo::Id"; }
    static constexpr bool has_null() noexcept { return false; }
    static bool is_null(irvo::Id<Tag>) { return false; }
    [[noreturn]] static irvo::Id<Tag> null() { internal::throw_null_conversion(name()); }
    static void from_string(const char text[], irvo::Id<Tag>& id) {
        std::int64_t value = 0;
        pqxx::string_traits<std::int64_t>::from_string(text, value);
        id = irvo::Id<Tag>{value};
    }
    static std::string to_string(irvo::Id<Tag> id) { return pqxx::string_traits<std::int64_t>::to_string(id.value()); }
};
