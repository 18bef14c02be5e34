#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/files_internal.h"

namespace irvo {

void remove_confined_file(const ConfinedPath& path) {
    using files_internal::fail;
    if (path.relative.empty()) fail(EISDIR, "cannot remove", path.full());
    const FolderHandle folder = files_internal::open_parent_folder(path, false);
    // A folder answers EISDIR: unlinkat without AT_REMOVEDIR removes no folder.
    if (::unlinkat(folder.fd(), path.relative.filename().c_str(), 0) != 0) fail(errno, "cannot remove", path.full());
}

}  // namespace irvo
