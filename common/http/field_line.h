#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace irvo {

// The longest header name and value a request may carry (those of POCO's own parser).
inline constexpr std::size_t kMaxFieldNameBytes = 256;
inline constexpr std::size_t kMaxFieldValueBytes = 8192;

// One or more token characters ("!#$%&'*+-.^_`|~", digits and letters): a method, a header
// name, a transfer coding.
bool is_token(std::string_view text);

// Visible characters, blanks, tabs and bytes from 0x80: no other control character.
bool is_field_text(std::string_view text);

// A header line "name: value": a token name right before the colon, then a value of visible
// characters, blanks and tabs (bytes from 0x80 allowed), which comes without its surrounding
// blanks. nullopt for any other line (a blank before the colon, a control character, a name or
// value over its limit).
std::optional<std::pair<std::string, std::string>> parse_field_line(std::string_view line);

}  // namespace irvo
