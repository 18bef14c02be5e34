#pragma once

// The regular-expression helpers that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <string>
#include <string_view>
#include <vector>

#include "common/regex/regex.h"

namespace irvo {

// re.findall for patterns with no group (the whole matches) or one group (that group's text, ""
// when it did not take part). Throws RegexError for patterns with 2+ groups.
// Instead: the server walks the matches with Regex::find_iter and reads the groups it needs.
std::vector<std::string> find_all(const Regex& regex, std::string_view subject);

// re.findall for any pattern, each item as a tuple: with 2+ groups all groups, with one group that
// group, with none the whole match (a one-element tuple).
// Instead: as for find_all.
std::vector<std::vector<std::string>> find_all_tuples(const Regex& regex, std::string_view subject);

// re.escape: backslash-escapes every character that is special in a pattern, so the result
// matches the text literally.
// Instead: the server's patterns are written out in full; none is built from outside text.
std::string regex_escape(std::string_view text);

}  // namespace irvo
