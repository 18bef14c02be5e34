#pragma once

// The process environment, read by both deliverables.

#include <optional>
#include <string>

namespace irvo {

// The value of an environment variable, or nothing when it is not set (an empty value is set).
std::optional<std::string> env_value(const char* name);

}  // namespace irvo
