/*
 * Turns each match from Regex::find_iter into a list of strings, so patterns with any number of
 * groups are accepted.
 */
#include "common/regex/uncalled/uncalled.h"

namespace irvo {

std::vector<std::vector<std::string>> find_all_tuples(const Regex& regex, std::string_view subject) {
    std::vector<std::vector<std::string>> items;
    for (const Match& m : regex.find_iter(subject)) {
        std::vector<std::string> tuple;
        if (regex.group_count() == 0) {
            tuple.push_back(m.str(0));
        } else {
            // Groups count from 1; the whole match is left out once the pattern has groups.
            for (std::size_t g = 1; g <= regex.group_count(); ++g) tuple.push_back(m.str(g));
        }
        items.push_back(std::move(tuple));
    }
    return items;
}

}  // namespace irvo
