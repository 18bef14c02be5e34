#pragma once

// Whether a text holds any of a list of phrases.

#include <span>
#include <string_view>

namespace irvo {

// True when one of `phrases` occurs anywhere in `text`: a plain substring test, no word
// boundaries.
bool contains_any(std::string_view text, std::span<const std::string_view> phrases);

}  // namespace irvo
