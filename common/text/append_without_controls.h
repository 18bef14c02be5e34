#pragma once

// Control characters left out of a text.

#include <string>
#include <string_view>

namespace irvo {

// Appends `text` without NUL and every other character below U+0020 except line feed and tab
// (carriage return and form feed go too). In UTF-8 these are single bytes, never part of a
// longer sequence.
void append_without_controls(std::string& out, std::string_view text);

}  // namespace irvo
