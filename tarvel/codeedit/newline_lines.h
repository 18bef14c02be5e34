#pragma once

// Internal to the edit engine: the line model that the workspace read shows and that git and
// patch read a diff's lines by.

#include <string_view>
#include <vector>

namespace irvo::codeedit {

// The lines of a text as universal newlines reads them: each ends at "\n", "\r\n" or a lone "\r"
// (a form feed, vertical tab, U+0085 or U+2028 is part of its line); "" gives no lines, a final line
// end does not start an empty last line. With `keepends` each line keeps its own line end, so the
// lines joined give the text back.
std::vector<std::string_view> newline_lines(std::string_view text, bool keepends = false);

}  // namespace irvo::codeedit
