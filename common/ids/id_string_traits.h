#pragma once

// The typed ids (common/ids/ids.h) as statement parameters and database fields: the plain number.
// Included by common/db/db_scope.h, so every file that runs a statement binds and reads them.

#include <cstdint>
#include <string>

#include <pqxx/strconv>

#include "common/ids/ids.h"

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
