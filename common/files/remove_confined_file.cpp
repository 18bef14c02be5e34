#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/confined_folder.h"

namespace irvo {

void remove_confined_file(const ConfinedPath& path) {
    using files_internal::fail;
    if (path.relative.empty()) fail(EISDIR, "remove", path.full());
    const files_internal::Fd folder = files_internal::open_parent_folder(path, false);
    // A folder answers EISDIR: unlinkat without AT_REMOVEDIR removes no folder.
    if (::unlinkat(folder.get(), path.relative.filename().c_str(), 0) != 0) fail(errno, "remove", path.full());
}

}  // namespace irvo
