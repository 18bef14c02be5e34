#pragma once

// Integers read from text (Python's int()).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace irvo {

// int(text): optional surrounding white space, optional "+"/"-", then decimal digits of any
// script (category Nd), with single underscores allowed between digits. Throws
// std::invalid_argument ("invalid literal for int() with base 10: '<text>'") otherwise and
// std::out_of_range when the value does not fit in 64 bits.
std::int64_t parse_int(std::string_view text);

// parse_int without exceptions: nullopt for text that parse_int refuses.
std::optional<std::int64_t> try_parse_int(std::string_view text) noexcept;

}  // namespace irvo
