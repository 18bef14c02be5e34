#pragma once

// Internal to this folder: regular expressions only run over well-formed UTF-8.

#include <string>
#include <string_view>

#include "common/text/text.h"

namespace irvo::routing {

// The text itself when it is well-formed UTF-8; otherwise its repaired copy, each maximal
// invalid sequence replaced by U+FFFD, kept in `storage` (which must outlive the view).
inline std::string_view valid_utf8_view(std::string_view text, std::string& storage) {
  if (is_valid_utf8(text)) return text;
  storage = decode_utf8_replace(text);
  return storage;
}

}  // namespace irvo::routing
