#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/files/files_internal.h"

namespace irvo::files_internal {

UniqueFd open_to_read(const std::filesystem::path& path, struct ::stat& status) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    }
    if (::fstat(file.get(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    }
    return file;
}

}  // namespace irvo::files_internal
