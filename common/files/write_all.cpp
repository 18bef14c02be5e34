/*
 * Writes a whole buffer to a descriptor, going on after short writes and interruptions, and
 * answers 0 or an errno.
 */
#include <unistd.h>

#include <cerrno>

#include "common/files/files.h"

namespace irvo {

int write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace irvo
