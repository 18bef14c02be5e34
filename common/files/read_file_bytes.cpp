#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/files/files.h"

namespace irvo {

std::string read_file_bytes(const std::filesystem::path& path) {
    // A folder opens as a stream on this system; refuse it by name.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        throw std::system_error(EISDIR, std::generic_category(), "cannot read " + path.string());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    }
    return bytes.str();
}

}  // namespace irvo
