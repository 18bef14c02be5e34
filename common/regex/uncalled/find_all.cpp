/*
 * Turns the matches of Regex::find_iter into plain strings, one per match.
 */
#include "common/regex/uncalled/uncalled.h"

namespace irvo {

std::vector<std::string> find_all(const Regex& regex, std::string_view subject) {
    if (regex.group_count() > 1) {
        throw RegexError("find_all needs a pattern with at most one group; use find_all_tuples");
    }
    // Group 0 is the whole match, taken when the pattern captures nothing.
    const std::size_t group = regex.group_count() == 1 ? 1 : 0;
    std::vector<std::string> items;
    for (const Match& m : regex.find_iter(subject)) items.push_back(m.str(group));
    return items;
}

}  // namespace irvo
