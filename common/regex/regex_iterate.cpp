#include "common/regex/regex.h"

namespace irvo {

std::vector<Match> Regex::find_iter(std::string_view subject) const {
    std::vector<Match> matches;
    for_each_match(CheckedSubject(subject), 0, [&](const Match& m) { matches.push_back(m); });
    return matches;
}

std::vector<std::string> Regex::find_all(std::string_view subject) const {
    if (group_count_ > 1) {
        throw RegexError("find_all needs a pattern with at most one group; use find_all_tuples for '" + pattern_ + "'");
    }
    std::vector<std::string> items;
    const std::size_t group = group_count_ == 1 ? 1 : 0;
    for_each_match(CheckedSubject(subject), 0, [&](const Match& m) { items.push_back(m.str(group)); });
    return items;
}

std::vector<std::vector<std::string>> Regex::find_all_tuples(std::string_view subject) const {
    std::vector<std::vector<std::string>> items;
    for_each_match(CheckedSubject(subject), 0, [&](const Match& m) {
        std::vector<std::string> tuple;
        if (group_count_ == 0) {
            tuple.push_back(m.str(0));
        } else {
            for (std::size_t g = 1; g <= group_count_; ++g) tuple.push_back(m.str(g));
        }
        items.push_back(std::move(tuple));
    });
    return items;
}

std::vector<std::string> Regex::split(std::string_view subject, std::size_t maxsplit) const {
    std::vector<std::string> pieces;
    std::size_t last = 0;
    for_each_match(CheckedSubject(subject), maxsplit, [&](const Match& m) {
        pieces.emplace_back(subject.substr(last, m.start(0) - last));
        for (std::size_t g = 1; g <= group_count_; ++g) pieces.push_back(m.str(g));
        last = m.end(0);
    });
    pieces.emplace_back(subject.substr(last));
    return pieces;
}

}  // namespace irvo
