#pragma once

// Folders opened and created one component at a time, each relative to the one before, so that
// a symbolic link planted anywhere below a trusted root is never followed.

#include <sys/types.h>

#include <filesystem>

namespace irvo {

// An open folder (a descriptor opened with O_DIRECTORY), closed when the handle goes. Files and
// folders inside it are reached relative to it (openat, mkdirat, unlinkat).
class FolderHandle {
public:
    FolderHandle(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    int fd() const { return fd_; }
    // The path the folder was reached by, for messages.
    const std::filesystem::path& path() const { return path_; }

private:
    int fd_;
    std::filesystem::path path_;
};

// Opens the folder `root` (trusted: links in its own path are followed), then each component of
// `relative` in turn, relative to the one before and without following a symbolic link, creating
// the missing ones with `mode` (less the umask). Answers the last folder.
//
// Throws std::system_error naming the path when a component is a symbolic link or no folder
// (ENOTDIR), cannot be created or opened, or when `relative` holds anything but plain names (an
// absolute path, "." or "..": EINVAL).
FolderHandle make_folders_nofollow(const std::filesystem::path& root, const std::filesystem::path& relative,
                                   mode_t mode = 0777);

}  // namespace irvo
