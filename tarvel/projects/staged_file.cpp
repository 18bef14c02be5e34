/*
 * Writes bytes to a temporary file in the target folder, then renames it, so that the final name
 * never shows a half-written file. A non-empty temp_name_ means that the temporary file still has
 * to be renamed by place() or removed by the destructor.
 */
#include "tarvel/projects/staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace irvo::projects {
namespace {

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

}  // namespace

StagedFile::StagedFile(FolderHandle folder, std::string_view bytes) : folder_(std::move(folder)) {
    NewTempFile made = create_temp_file(folder_.fd(), ".irvo-staged-", 0644);
    if (!made.file) fail(made.error, "cannot create a file in", folder_.path());
    UniqueFd& file = made.file;
    temp_name_ = std::move(made.name);
    int error = write_all(file.get(), bytes);
    // Some file systems report a failed write only on closing, so that error counts too, unless a
    // write error came first.
    if (const int close_error = file.reset(); error == 0) {
        error = close_error;
    }
    // The destructor does not run when a constructor throws, so the file is removed here.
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
    // Replaces an existing file of that name in one step.
    if (::renameat(folder_.fd(), temp_name_.c_str(), folder_.fd(), name.c_str()) != 0) {
        fail(errno, "cannot write", path);
    }
    temp_name_.clear();
    return path;
}

}  // namespace irvo::projects
