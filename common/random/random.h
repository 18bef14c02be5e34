#pragma once

#include <string>

namespace irvo {

// The 32 lower-case hexadecimal digits of a new random (version 4) UUID, without dashes, from
// the operating system's secure random source. Throws std::runtime_error when it has none.
std::string uuid4_hex();

}  // namespace irvo
