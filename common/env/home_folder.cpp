/*
 * Takes HOME when it is set and not empty, otherwise looks up the real user id in the account
 * database.
 */
#include <pwd.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "common/env/env.h"

namespace irvo {

std::filesystem::path home_folder() {
    if (const auto home = env_value("HOME"); home && !home->empty()) {
        return *home;
    }
    // sysconf answers -1 when it has no figure; 16384 bytes then serve.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        // pw_dir points into buffer, so the path copies it before returning.
        return found->pw_dir;
    }
    throw std::runtime_error("cannot find the home folder: HOME is not set and the account has none");
}

}  // namespace irvo
