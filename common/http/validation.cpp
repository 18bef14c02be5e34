/*
 * Converts single JSON input values to a declared type and builds the error items for those that
 * do not fit. Each to_ function tries the JSON kinds it accepts, parses strings through the local
 * helpers, and on refusal appends one item to the caller's list instead of throwing, so a caller
 * can go on and gather several failures. The items come from error_item, which copies the refused
 * input through echo_of under a single character budget.
 */
#include "common/http/validation.h"

#include "common/http/ascii.h"
#include "common/text/code_points.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace irvo::validation {
namespace {

// A whole number in decimal with an optional sign, nothing else.
std::optional<std::int64_t> parse_whole_number(std::string_view text) {
    std::string_view digits = text;
    // from_chars takes a minus but no plus, so the plus is cut off here; "+-5" would then pass as
    // -5, hence the second check.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, code] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be used up: "12a" stops early and is refused, as is a number outside the
    // int64 range.
    if (digits.empty() || code != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parse_decimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // "1.5x" leaves end short of the text's end; "inf", "nan" and an overflowing "1e999" parse but
    // are not finite.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> parse_boolean_word(std::string_view text) {
    // Case does not count, so "Yes" and "ON" pass; blanks are not trimmed, and an unknown word
    // answers nothing, not false.
    const std::string word = ascii_lower(text);
    for (const char* yes : {"1", "on", "t", "true", "y", "yes"}) {
        if (word == yes) {
            return true;
        }
    }
    for (const char* no : {"0", "off", "f", "false", "n", "no"}) {
        if (word == no) {
            return false;
        }
    }
    return std::nullopt;
}

// Takes what fits in `budget` characters from the start of `text`; at least one unit is spent.
std::string take_prefix(const std::string& text, std::size_t& budget) {
    std::string prefix = cp_prefix(text, budget);
    // An empty text still costs one, so a long list of empty strings uses the budget up as well.
    // The min keeps the unsigned budget from wrapping below zero.
    budget -= std::min(budget, std::max<std::size_t>(1, cp_length(prefix)));
    return prefix;
}

// The start of `value` within `budget`, copying no more of it than it keeps.
ordered_json echo_of(const ordered_json& value, std::size_t& budget) {
    // The budget is shared by reference through the whole recursion. With 256 to spend, a list of
    // two 200-character texts costs 1 for itself, keeps the first text whole and 55 characters of
    // the second, and stops there. As each level of nesting costs at least one while budget is
    // left, it bounds the depth too.
    if (value.is_string()) {
        return take_prefix(value.get_ref<const std::string&>(), budget);
    }
    if (value.is_array()) {
        budget -= std::min<std::size_t>(budget, 1);
        ordered_json items = ordered_json::array();
        for (const auto& item : value) {
            if (budget == 0) {
                break;
            }
            items.push_back(echo_of(item, budget));
        }
        return items;
    }
    if (value.is_object()) {
        budget -= std::min<std::size_t>(budget, 1);
        ordered_json members = ordered_json::object();
        for (const auto& [key, member] : value.items()) {
            if (budget == 0) {
                break;
            }
            // The key is paid for first. If it uses up the budget, its value is still added, but a
            // list or object then comes out empty.
            std::string name = take_prefix(key, budget);
            members[std::move(name)] = echo_of(member, budget);
        }
        return members;
    }
    budget -= std::min<std::size_t>(budget, 1);
    return value;
}

}  // namespace

ordered_json error_item(std::string type, ordered_json loc, std::string msg, const ordered_json& input,
                        ordered_json ctx) {
    std::size_t budget = kInputEchoCharacters;
    ordered_json item = {
        {"type", std::move(type)}, {"loc", std::move(loc)}, {"msg", std::move(msg)}, {"input", echo_of(input, budget)}};
    // A null ctx leaves the key out of the item altogether.
    if (!ctx.is_null()) {
        item["ctx"] = std::move(ctx);
    }
    return item;
}

ordered_json missing(ordered_json loc, const ordered_json& input) {
    return error_item("missing", std::move(loc), "Field required", input);
}

ordered_json extend(ordered_json loc, ordered_json step) {
    // loc is the function's own copy, so a caller can extend one base location for several fields:
    // ["body"] with "name" gives ["body","name"].
    loc.push_back(std::move(step));
    return loc;
}

std::optional<ordered_json> to_integer(const ordered_json& input, const ordered_json& loc, ordered_json& errors) {
    if (input.is_number_integer()) {
        // Checked while still unsigned: 9223372036854775808 is one past the int64 range and would
        // turn negative in the conversion below.
        if (input.is_number_unsigned() && input.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            errors.push_back(error_item("int_type", loc, "Input should be a valid integer", input));
            return std::nullopt;
        }
        return ordered_json(input.get<std::int64_t>());
    }
    if (input.is_number_float()) {
        const double value = input.get<double>();
        // 3.0 becomes 3 and 3.5 is refused. The bound lies just under 2^63 (about 9.22e18), beyond
        // which the cast to int64 would be undefined.
        if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.2e18) {
            return ordered_json(static_cast<std::int64_t>(value));
        }
        errors.push_back(error_item("int_from_float", loc,
                                    "Input should be a valid integer, got a number with a fractional part", input));
        return std::nullopt;
    }
    if (input.is_boolean()) {
        return ordered_json(input.get<bool>() ? 1 : 0);
    }
    if (input.is_string()) {
        if (const auto value = parse_whole_number(input.get_ref<const std::string&>())) {
            return ordered_json(*value);
        }
        errors.push_back(error_item("int_parsing", loc,
                                    "Input should be a valid integer, unable to parse string as an integer", input));
        return std::nullopt;
    }
    errors.push_back(error_item("int_type", loc, "Input should be a valid integer", input));
    return std::nullopt;
}

std::optional<ordered_json> to_number(const ordered_json& input, const ordered_json& loc, ordered_json& errors) {
    if (input.is_number()) {
        // A number is passed on as it came, so the integer 3 stays an integer, while the string
        // "3" becomes the double 3.0.
        return input;
    }
    if (input.is_boolean()) {
        return ordered_json(input.get<bool>() ? 1.0 : 0.0);
    }
    if (input.is_string()) {
        if (const auto value = parse_decimal(input.get_ref<const std::string&>())) {
            return ordered_json(*value);
        }
        errors.push_back(error_item("float_parsing", loc,
                                    "Input should be a valid number, unable to parse string as a number", input));
        return std::nullopt;
    }
    errors.push_back(error_item("float_type", loc, "Input should be a valid number", input));
    return std::nullopt;
}

std::optional<ordered_json> to_boolean(const ordered_json& input, const ordered_json& loc, ordered_json& errors) {
    if (input.is_boolean()) {
        return input;
    }
    // Stays empty for an integer or string that names no boolean, such as 2 or "maybe", which then
    // gets bool_parsing below. Other kinds, 1.0 and null among them, get bool_type.
    std::optional<bool> value;
    if (input.is_number_integer()) {
        // An unsigned value past the int64 range turns negative here, so it cannot be mistaken for
        // 0 or 1.
        const std::int64_t number = input.get<std::int64_t>();
        if (number == 0 || number == 1) {
            value = number == 1;
        }
    } else if (input.is_string()) {
        value = parse_boolean_word(input.get_ref<const std::string&>());
    } else {
        errors.push_back(error_item("bool_type", loc, "Input should be a valid boolean", input));
        return std::nullopt;
    }
    if (!value) {
        errors.push_back(
            error_item("bool_parsing", loc, "Input should be a valid boolean, unable to interpret input", input));
        return std::nullopt;
    }
    return ordered_json(*value);
}

std::optional<ordered_json> to_text(const ordered_json& input, const ordered_json& loc, ordered_json& errors) {
    // Nothing is converted to text: the number 5 is refused, not turned into "5".
    if (input.is_string()) {
        return input;
    }
    errors.push_back(error_item("string_type", loc, "Input should be a valid string", input));
    return std::nullopt;
}

}  // namespace irvo::validation
