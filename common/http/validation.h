#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The building blocks of request validation shared by parameter and body-model checks: the items
// of a 422 `detail` list and the conversions of one input value to a declared type. Each
// conversion answers the converted value, or appends one error item at `loc` and answers nothing.
namespace irvo::validation {

using nlohmann::ordered_json;

// How much of a refused input a 422 answer echoes, in characters.
inline constexpr std::size_t kInputEchoCharacters = 256;

// One item of a 422 `detail` list: {"type", "loc", "msg", "input"} and "ctx" when given. The
// input is echoed whole while it is short; past kInputEchoCharacters (texts and keys counted in
// characters, any other value as one) texts keep their first characters and lists and objects
// their first items, so a large request never comes back in the answer.
ordered_json error_item(std::string type, ordered_json loc, std::string msg, const ordered_json& input,
                        ordered_json ctx = nullptr);

// A required input that is absent; `input` is the value that should have held it.
ordered_json missing(ordered_json loc, const ordered_json& input = nullptr);

std::optional<ordered_json> to_integer(const ordered_json& input, const ordered_json& loc, ordered_json& errors);
std::optional<ordered_json> to_number(const ordered_json& input, const ordered_json& loc, ordered_json& errors);
std::optional<ordered_json> to_boolean(const ordered_json& input, const ordered_json& loc, ordered_json& errors);
std::optional<ordered_json> to_text(const ordered_json& input, const ordered_json& loc, ordered_json& errors);

// Appends `loc` with one more step.
ordered_json extend(ordered_json loc, ordered_json step);

}  // namespace irvo::validation
