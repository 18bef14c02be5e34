/*
 * Decides which JSON values count as empty and builds object lookups on that rule. One lookup
 * gives its fallback for empty values as well as missing keys, another only for missing keys, and
 * the text lookup turns both into an empty string.
 */
#include <stdexcept>
#include <string>

#include "common/json/json.h"

namespace irvo {

bool json_truthy(const Json& value) noexcept {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;  // NaN is truthy
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        // Binary and discarded values land here, so even a zero-length binary counts as true.
        default:
            return true;
    }
}

bool json_is_empty(const Json& object, std::string_view key) noexcept {
    if (!object.is_object()) return true;
    const auto it = object.find(key);
    return it == object.end() || !json_truthy(*it);
}

Json json_value_or(const Json& object, std::string_view key, const Json& fallback) {
    if (json_is_empty(object, key)) return fallback;
    // This find cannot miss, since json_is_empty is true for a non-object or an absent key.
    return *object.find(key);
}

// A stored null, 0 or "" is returned as it is, where json_value_or would give the fallback.
Json json_get(const Json& object, std::string_view key, const Json& fallback) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    return it == object.end() ? fallback : *it;
}

std::string json_text(const Json& object, std::string_view key) {
    // Empty values of other types stop here too: 0 or [] gives "", while 5 reaches the throw
    // below.
    if (json_is_empty(object, key)) return {};
    const Json& value = *object.find(key);
    if (!value.is_string()) throw std::invalid_argument(std::string(key) + " must be a string");
    return value.get<std::string>();
}

}  // namespace irvo
