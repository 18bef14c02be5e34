#pragma once

// A text cut at a separator, and pieces joined with one.

#include <string>
#include <string_view>
#include <vector>

namespace irvo {

// str.split(separator): every piece between separators, empty ones included (views into `text`).
// `separator` must not be empty.
std::vector<std::string_view> split_on(std::string_view text, std::string_view separator);

// separator.join(pieces).
std::string join(const std::vector<std::string>& pieces, std::string_view separator);

}  // namespace irvo
