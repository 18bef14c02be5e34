#pragma once

// Lines: line breaks, universal newlines and a text put on one line.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace irvo {

// str.splitlines(keepends): splits at every line boundary (\n, \r, \r\n, \v, \f, \x1c, \x1d,
// \x1e, \x85, U+2028, U+2029); "" gives no lines, a final line break does not start an empty last
// line.
std::vector<std::string> splitlines(std::string_view text, bool keepends = false);

// Universal newlines: every "\r\n" and then every remaining "\r" becomes "\n".
std::string universal_newlines(std::string_view text);

// A text on one line (a failure's text, a name from outside in a log line or a prompt's header):
// each run of line breaks (every break of splitlines: "\n", "\r", "\v", "\f", U+001C to
// U+001E, U+0085, U+2028, U+2029) with the blanks and tabs after it becomes one space, every other
// control character (C0 and C1, tab and DEL included) becomes a space, trailing blanks are dropped.
std::string one_line(std::string_view text);

// one_line's text in pieces, in order, without building it: each run of bytes kept as they are,
// and " " for each break run or control character (the trailing blanks are not dropped here).
void for_each_one_line_piece(std::string_view text, const std::function<void(std::string_view)>& piece);

}  // namespace irvo
