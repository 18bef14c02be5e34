/*
 * Cuts the lower-cased extension out of a path's last component.
 */
#include "common/text/case_mapping.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

std::string file_extension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t first = name.find_first_not_of('.');
    const std::size_t dot = name.rfind('.');
    // The last dot must follow a character other than a dot: ".env" gives "", ".a.TXT" gives
    // ".txt".
    if (first == std::string_view::npos || dot == std::string_view::npos || dot < first || dot + 1 == name.size()) {
        return "";
    }
    return to_lower(name.substr(dot));
}

}  // namespace irvo::services
