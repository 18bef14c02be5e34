#include <vector>

#include "common/files/files.h"

namespace irvo {

std::string normpath(std::string_view path) {
    if (path.empty()) return ".";
    std::size_t leading = 0;
    if (path.starts_with("/")) leading = path.starts_with("//") && !path.starts_with("///") ? 2 : 1;

    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part != ".." || (leading == 0 && kept.empty()) || (!kept.empty() && kept.back() == "..")) {
            kept.push_back(part);
        } else if (!kept.empty()) {
            kept.pop_back();
        }
    }

    std::string out(leading, '/');
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    return out.empty() ? "." : out;
}

}  // namespace irvo
