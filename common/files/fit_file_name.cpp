#include "common/files/files.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

#include <algorithm>

namespace irvo {

std::string fit_file_name(std::string_view name, std::string_view suffix) {
    std::string_view stem = name;
    std::string_view extension;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot + suffix.size() < kMaxFileNameBytes) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    const std::size_t room = kMaxFileNameBytes - std::min(kMaxFileNameBytes, extension.size() + suffix.size());
    if (stem.size() + extension.size() + suffix.size() <= kMaxFileNameBytes) {
        return std::string(stem).append(suffix).append(extension);
    }
    // The cut leaves no dot or blank at the end of the stem, unless nothing else would be left.
    std::string cut = rtrim_chars(utf8_prefix_within(stem, room), " .");
    if (cut.empty()) {
        cut = std::string(utf8_prefix_within(stem, room));
    }
    std::string fitted = cut.append(suffix).append(extension);
    return std::string(utf8_prefix_within(fitted, kMaxFileNameBytes));
}

}  // namespace irvo
