/*
 * Collects the results of one for_each_match walk: find_iter keeps the matches themselves, split
 * keeps the text between them.
 */
#include "common/regex/regex.h"

namespace irvo {

std::vector<Match> Regex::find_iter(std::string_view subject) const {
    std::vector<Match> matches;
    for_each_match(CheckedSubject(subject), 0, [&](const Match& m) { matches.push_back(m); });
    return matches;
}

std::vector<std::string> Regex::split(std::string_view subject, std::size_t maxsplit) const {
    std::vector<std::string> pieces;
    std::size_t last = 0;
    for_each_match(CheckedSubject(subject), maxsplit, [&](const Match& m) {
        pieces.emplace_back(subject.substr(last, m.start(0) - last));
        // Group texts land between the pieces around them: "a,b" split on "(,)" gives "a", ",",
        // "b".
        for (std::size_t g = 1; g <= group_count_; ++g) pieces.push_back(m.str(g));
        last = m.end(0);
    });
    pieces.emplace_back(subject.substr(last));
    return pieces;
}

}  // namespace irvo
