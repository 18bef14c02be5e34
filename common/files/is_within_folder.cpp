#include <algorithm>

#include "common/files/files.h"

namespace irvo {

bool is_within_folder(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path root = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), error);
    if (error) {
        return false;
    }
    const std::filesystem::path real = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    if (error) {
        return false;
    }
    // Compare whole components; an empty last component ("dir/") counts for nothing.
    auto root_end = root.end();
    if (root_end != root.begin() && std::prev(root_end)->empty()) {
        --root_end;
    }
    auto it = real.begin();
    for (auto part = root.begin(); part != root_end; ++part, ++it) {
        if (it == real.end() || *it != *part) {
            return false;
        }
    }
    return true;
}

}  // namespace irvo
