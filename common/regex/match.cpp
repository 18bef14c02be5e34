#include "common/regex/regex.h"

namespace irvo {

std::size_t Match::group_index(std::string_view name) const {
    if (names_ != nullptr) {
        const auto it = names_->find(name);
        if (it != names_->end()) return it->second;
    }
    throw RegexError("unknown group name '" + std::string(name) + "'");
}

bool Match::matched(std::size_t group) const {
    if (group >= spans_.size()) throw RegexError("no such group " + std::to_string(group));
    return spans_[group].begin != npos;
}

bool Match::matched(std::string_view name) const {
    return matched(group_index(name));
}

std::string Match::str(std::size_t group) const {
    if (!matched(group)) return {};
    return texts_[group];
}

std::string Match::str(std::string_view name) const {
    return str(group_index(name));
}

std::optional<std::string> Match::group(std::size_t group) const {
    if (!matched(group)) return std::nullopt;
    return str(group);
}

std::optional<std::string> Match::group(std::string_view name) const {
    return group(group_index(name));
}

std::size_t Match::start(std::size_t group) const {
    return matched(group) ? spans_[group].begin : npos;
}

std::size_t Match::end(std::size_t group) const {
    return matched(group) ? spans_[group].end : npos;
}

std::size_t Match::start(std::string_view name) const {
    return start(group_index(name));
}

std::size_t Match::end(std::string_view name) const {
    return end(group_index(name));
}

}  // namespace irvo
