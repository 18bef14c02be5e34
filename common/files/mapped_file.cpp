#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/files/files_internal.h"

namespace irvo {

MappedFile::MappedFile(const std::filesystem::path& path) {
    struct stat status {};
    const UniqueFd file = files_internal::open_to_read(path, status);
    if (!S_ISREG(status.st_mode)) {
        throw std::system_error(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, std::generic_category(),
                                "cannot read " + path.string());
    }
    size_ = static_cast<std::size_t>(status.st_size);
    if (size_ == 0) {
        return;  // nothing to map
    }
    // Populated at once: one call maps the pages the file has in the cache, instead of a fault per page.
    void* const data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.get(), 0);
    if (data == MAP_FAILED) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    }
    data_ = data;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
}

}  // namespace irvo
