#pragma once

#include <string>
#include <string_view>

// Letter case of HTTP tokens (header names, media types, host names, extensions), which is
// ASCII-only by definition; other bytes are left as they are.
namespace irvo {

std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace irvo
