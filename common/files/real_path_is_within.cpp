#include "common/files/files.h"

namespace irvo {

bool real_path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    try {
        return path_is_within(resolve_path(inner), resolve_path(outer));
    } catch (const std::exception&) {
        return false;  // a link loop or a folder that may not be searched
    }
}

}  // namespace irvo
