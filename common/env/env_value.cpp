/*
 * Copies the variable's text, so later changes to the environment do not reach the caller.
 */
#include <cstdlib>

#include "common/env/env.h"

namespace irvo {

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace irvo
