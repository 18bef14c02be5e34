/*
 * Creates a file with a chosen suffix inside a temporary folder of its own and fills it with the
 * given bytes. The file takes the folder's name plus the suffix, so folder_ has to be initialised
 * before path_.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/files/files.h"

namespace irvo {

SuffixedTempFile::SuffixedTempFile(std::string_view bytes, std::string_view suffix, std::string_view prefix)
    : folder_(prefix), path_(folder_.path() / fit_file_name(folder_.path().filename().string() + std::string(suffix))) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + path_.string());
    }
    // fd is a plain int, so it has to be closed by hand before the throw.
    if (const int error = write_all(fd, bytes); error != 0) {
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "cannot write " + path_.string());
    }
    if (::close(fd) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + path_.string());
    }
}

}  // namespace irvo
