#include "common/files/files_internal.h"

namespace irvo {

FolderHandle make_folders_nofollow(const std::filesystem::path& root, const std::filesystem::path& relative,
                                   mode_t mode) {
    return files_internal::open_folders(root, true, relative, mode);
}

}  // namespace irvo
