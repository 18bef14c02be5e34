#pragma once

// The process environment, read by both deliverables.

#include <filesystem>
#include <optional>
#include <string>

namespace irvo {

// The value of an environment variable, or nothing when it is not set (an empty value is set).
std::optional<std::string> env_value(const char* name);

// The user's home folder: $HOME, or the account's home when HOME is not set. Throws
// std::runtime_error when there is neither.
std::filesystem::path home_folder();

}  // namespace irvo
