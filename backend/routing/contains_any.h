#pragma once

// Internal to this folder: the plain substring test of the word lists.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace irvo::routing {

// Whether one of the words occurs in the text as a substring (no word boundaries).
template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&words)[N]) {
  return std::ranges::any_of(
      words, [text](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

}  // namespace irvo::routing
