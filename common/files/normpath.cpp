#include <vector>

#include "common/files/files.h"
#include "common/text/split_join.h"

namespace irvo {

std::string normpath(std::string_view path) {
    if (path.empty()) return ".";
    std::size_t leading = 0;
    if (path.starts_with("/")) leading = path.starts_with("//") && !path.starts_with("///") ? 2 : 1;

    std::vector<std::string_view> kept;
    for (const std::string_view part : split_on(path, "/")) {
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
