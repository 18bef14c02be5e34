#include "common/files/files.h"

namespace irvo {

bool is_within_folder(const std::filesystem::path& folder, const std::filesystem::path& path) {
    try {
        return path_is_within(resolve_path(path), resolve_path(folder));
    } catch (const std::exception&) {
        return false;  // a link loop or a folder that may not be searched
    }
}

}  // namespace irvo
