/*
 * Creates an empty file under a unique name and removes it with its owner; an empty path_ means
 * nothing to remove, which is how a move hands the file over.
 */
#include "common/http/temp_file.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace irvo {

TempFile::TempFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "irvo-upload-XXXXXX").string();
    // mkstemp writes the chosen name over the X's, so pattern is the real path afterwards.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot create a temporary file");
    }
    ::close(fd);
    path_ = pattern;
}

TempFile::~TempFile() {
    remove();
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void TempFile::remove() noexcept {
    if (!path_.empty()) {
        // Failure lands in this code instead of being thrown from a destructor.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        path_.clear();
    }
}

}  // namespace irvo
