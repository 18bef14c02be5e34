/*
 * Writes bytes to a temporary file first and later moves the finished file to its final name with
 * a rename. A non-empty temp_name_ means that this object still has a file on disk to remove: the
 * constructor sets it, place clears it after the rename, and the destructor unlinks what is left.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/files_internal.h"

namespace irvo {

StagedFile::StagedFile(FolderHandle folder, std::string_view bytes) : folder_(std::move(folder)) {
    NewTempFile made = create_temp_file(folder_.fd(), ".irvo-staged-", 0644);
    if (!made.file) files_internal::fail(made.error, "cannot create a file in", folder_.path());
    UniqueFd& file = made.file;
    temp_name_ = std::move(made.name);
    int error = write_all(file.get(), bytes);
    // The file is closed even after a failed write, but a close error counts only when the write
    // succeeded.
    if (const int close_error = file.reset(); error == 0) {
        error = close_error;
    }
    // The file is unlinked here because the destructor does not run when the constructor throws.
    if (error != 0) {
        ::unlinkat(folder_.fd(), temp_name_.c_str(), 0);
        temp_name_.clear();
        files_internal::fail(error, "cannot write a file in", folder_.path());
    }
}

StagedFile::~StagedFile() {
    if (!temp_name_.empty()) {
        ::unlinkat(folder_.fd(), temp_name_.c_str(), 0);
    }
}

std::filesystem::path StagedFile::place(const FolderHandle& into, const std::string& name) {
    const std::filesystem::path path = into.path() / name;
    if (temp_name_.empty() || !is_plain_file_name(name)) {
        files_internal::fail(EINVAL, "cannot write", path);
    }
    if (::renameat(folder_.fd(), temp_name_.c_str(), into.fd(), name.c_str()) != 0) {
        files_internal::fail(errno, "cannot write", path);
    }
    temp_name_.clear();
    return path;
}

}  // namespace irvo
