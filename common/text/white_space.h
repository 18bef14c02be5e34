#pragma once

// White space (Python's str.isspace()), trimming and the words of a text.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace irvo {

// True for exactly U+0009..U+000D, U+001C..U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000 (Python's str.isspace()).
bool is_space(char32_t cp);

// True when the text is non-empty and every character is white space (str.isspace()).
bool is_space(std::string_view text);

// strip() / lstrip() / rstrip(): remove white space (is_space) at the ends.
std::string trim(std::string_view text);
// The same without a copy: the part of `text` that trim() keeps.
std::string_view trim_view(std::string_view text);
std::string ltrim(std::string_view text);
std::string rtrim(std::string_view text);

// strip(chars) / lstrip(chars) / rstrip(chars): remove any of the code points in `chars`.
std::string trim_chars(std::string_view text, std::string_view chars);
std::string ltrim_chars(std::string_view text, std::string_view chars);
std::string rtrim_chars(std::string_view text, std::string_view chars);

// str.split() without arguments: the maximal runs of non-white-space characters.
std::vector<std::string> split_whitespace(std::string_view text);
// split_whitespace's words in order, without building the list, until `visit` answers false.
void for_each_word(std::string_view text, const std::function<bool(std::string_view)>& visit);

}  // namespace irvo
