/*
 * Reads the spans and texts that Regex::run stored; begin == npos marks an unused group, and the
 * accessors share matched()'s range check, which throws RegexError.
 */
#include "common/regex/regex.h"

namespace irvo {

bool Match::matched(std::size_t group) const {
    if (group >= spans_.size()) throw RegexError("no such group " + std::to_string(group));
    return spans_[group].begin != npos;
}

std::string Match::str(std::size_t group) const {
    if (!matched(group)) return {};
    return texts_[group];
}

std::size_t Match::start(std::size_t group) const {
    return matched(group) ? spans_[group].begin : npos;
}

std::size_t Match::end(std::size_t group) const {
    return matched(group) ? spans_[group].end : npos;
}

}  // namespace irvo
