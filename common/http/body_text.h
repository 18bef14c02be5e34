#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace irvo {

// The text under `key` of a free JSON request body: "" when the key is absent or holds an empty
// value (null, false, 0, "", [] or {}). Throws HttpError 400 "<key> must be a string" for another
// kind of value and 400 "<key> must not contain NUL characters" for text holding one (the
// database cannot store it).
std::string body_text(const nlohmann::ordered_json& body, std::string_view key);

}  // namespace irvo
