/*
 * Draws a random name and lets O_EXCL decide whether it is free, so check and creation are one
 * step. Only a taken name leads to another try. Failure is reported in the result, not thrown.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "common/files/files.h"

namespace irvo {
namespace {

// A random part for a temporary file's name: 16 hexadecimal digits.
std::string random_part() {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Process id and processor time stand in when getrandom fails; O_EXCL still catches a
        // repeated name.
        random = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(::clock());
    }
    // Sixteen digits and the terminating NUL.
    char part[17];
    std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(random));
    return part;
}

}  // namespace

NewTempFile create_temp_file(int folder_fd, std::string_view prefix, mode_t mode) {
    NewTempFile temp;
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        temp.name = std::string(prefix) + random_part() + ".tmp";
        temp.file =
            UniqueFd(::openat(folder_fd, temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (temp.file) return temp;
        if (errno != EEXIST) break;
    }
    temp.error = errno;
    temp.name.clear();
    return temp;
}

}  // namespace irvo
