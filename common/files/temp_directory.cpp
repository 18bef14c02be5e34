/*
 * Creates a uniquely named folder under the system's temporary directory and removes it with its
 * contents on destruction. Creation failures throw, while the destructor passes over errors.
 */
#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/files/files.h"

namespace irvo {

TempDirectory::TempDirectory(std::string_view prefix) {
    // mkdtemp overwrites the six X in place, so the pattern is a writable string that holds the
    // real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot create the temporary folder " + pattern);
    }
    path_ = std::filesystem::canonical(pattern);
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    // A child program may have left a folder without write access; removal needs it.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Symbolic links are skipped because permissions follows them and would change a target
        // that may lie outside this folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace irvo
