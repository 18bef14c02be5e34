#pragma once

#include <string>

#include "common/json/json.h"

namespace irvo::test {

// A "telegram_message" frame of the cloud's relay from `chat_id` with `text`, carrying the
// sender's "first_name" as the relay sends it, and the members of `extra` after them (a group's
// "is_group" and "group_title", say).
inline Json telegram(const Json& chat_id, const std::string& text, const Json& extra = Json::object()) {
    Json frame{{"type", "telegram_message"}, {"chat_id", chat_id}, {"text", text}, {"first_name", "Ann"}};
    for (const auto& [key, value] : extra.items()) frame[key] = value;
    return frame;
}

}  // namespace irvo::test
