#pragma once

// The process environment, read by both deliverables.

#include <filesystem>
#include <optional>
#include <string>

namespace irvo {

// The value of an environment variable, or nothing when it is not set (an empty value is set).
std::optional<std::string> env_value(const char* name);

// The TCP port that the environment variable `name` holds, or `fallback` when it is not set: a
// decimal whole number of ASCII digits (ASCII white space around it allowed, no other; no sign, no
// "_") from `lowest` to 65535; an empty value is none. Throws std::invalid_argument naming the
// variable otherwise ("IRVO_DB_PORT is not a decimal whole number: 'abc'", "IRVO_DB_PORT is out of
// range: '70000'").
int port_setting(const char* name, const std::string& fallback, int lowest);

// The user's home folder: $HOME, or the account's home when HOME is not set. Throws
// std::runtime_error when there is neither.
std::filesystem::path home_folder();

}  // namespace irvo
