#include "tarvel/projects/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/random/random.h"

namespace irvo::projects {
namespace {

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

}  // namespace

StagedFile::StagedFile(FolderHandle folder, std::string_view bytes) : folder_(std::move(folder)) {
    UniqueFd file;
    for (int attempt = 0; attempt < kTempNameTries && !file; ++attempt) {
        temp_name_ = ".irvo-staged-" + uuid4_hex() + ".tmp";
        file = UniqueFd(
            ::openat(folder_.fd(), temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file && errno != EEXIST) {
            const int error = errno;
            temp_name_.clear();
            fail(error, "cannot create a file in", folder_.path());
        }
    }
    if (!file) {
        temp_name_.clear();
        fail(EEXIST, "cannot create a file in", folder_.path());
    }
    int error = 0;
    while (!bytes.empty() && error == 0) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    if (const int close_error = file.reset(); error == 0) {
        error = close_error;
    }
    if (error != 0) {
        ::unlinkat(folder_.fd(), temp_name_.c_str(), 0);
        temp_name_.clear();
        fail(error, "cannot write a file in", folder_.path());
    }
}

StagedFile::~StagedFile() {
    if (!temp_name_.empty()) {
        ::unlinkat(folder_.fd(), temp_name_.c_str(), 0);
    }
}

std::filesystem::path StagedFile::place(const std::string& name) {
    const std::filesystem::path path = folder_.path() / name;
    if (!is_plain_file_name(name)) {
        fail(EINVAL, "cannot write", path);
    }
    if (::renameat(folder_.fd(), temp_name_.c_str(), folder_.fd(), name.c_str()) != 0) {
        fail(errno, "cannot write", path);
    }
    temp_name_.clear();
    return path;
}

}  // namespace irvo::projects
