#pragma once

// The display name of one item of a message's file or attachment list.

#include <string>
#include <string_view>

#include "common/json/json.h"

namespace irvo::projects {

// The item's `name`; `kind` ("file", "attachment") when absent or empty (any falsy value).
// Throws std::invalid_argument "<kind> name must be text, not <type>" for any other value that is
// not text.
std::string item_name(const Json& item, std::string_view kind);

}  // namespace irvo::projects
