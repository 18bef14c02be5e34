#pragma once

// Internal to the patch appliers: the path check both patch formats share.

#include <string_view>

namespace irvo::codeedit {

// True when a path from a patch must be refused: empty, absolute or starting with "~" (backslashes
// read as "/"), or holding a ".." segment. "." segments and doubled "/" pass.
bool bad_path(std::string_view p);

}  // namespace irvo::codeedit
