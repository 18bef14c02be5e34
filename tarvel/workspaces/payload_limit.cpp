/*
 * Reads a whole number from a payload and clamps it, fallback included: with bounds 1 and 100, 500
 * becomes 100.
 */
#include <algorithm>

#include "tarvel/workspaces/workspaces_internal.h"

namespace irvo::workspaces {

std::int64_t payload_limit(const Json& payload, std::string_view key, std::int64_t fallback, std::int64_t low,
                           std::int64_t high) {
    const std::int64_t number = json_is_empty(payload, key) ? fallback : whole_number(payload.at(std::string(key)));
    return std::clamp(number, low, high);
}

}  // namespace irvo::workspaces
