/*
 * Opens the folder that holds the entry, then inspects the last name relative to that descriptor,
 * so the folders are not looked up by path a second time. Either step can find nothing and answer
 * nullopt, while other errors are thrown. Type and stamp come from one stat result and so describe
 * the same moment.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/files/files_internal.h"

namespace irvo {
namespace {

std::filesystem::file_type type_of(mode_t mode) {
    using std::filesystem::file_type;
    if (S_ISREG(mode)) return file_type::regular;
    if (S_ISDIR(mode)) return file_type::directory;
    if (S_ISLNK(mode)) return file_type::symlink;
    if (S_ISFIFO(mode)) return file_type::fifo;
    if (S_ISSOCK(mode)) return file_type::socket;
    if (S_ISBLK(mode)) return file_type::block;
    if (S_ISCHR(mode)) return file_type::character;
    return file_type::unknown;
}

}  // namespace

std::optional<EntryStatus> confined_entry_status(const ConfinedPath& path) {
    std::optional<FolderHandle> folder;
    try {
        // Passing false keeps a mere query from creating missing folders.
        folder = files_internal::open_parent_folder(path, false);
    } catch (const std::system_error& error) {
        // Nothing reachable there: a folder on the way is missing, a file, or a link (never
        // followed).
        if (error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::not_a_directory ||
            error.code() == std::errc::too_many_symbolic_link_levels) {
            return std::nullopt;
        }
        throw;
    }
    struct stat info {};
    // The root itself has no last name to look up, so its open descriptor is inspected instead.
    const int found = path.relative.empty()
                          ? ::fstat(folder->fd(), &info)
                          : ::fstatat(folder->fd(), path.relative.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW);
    if (found != 0) {
        // The entry may be absent although its folder was opened.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        files_internal::fail(errno, "cannot inspect", path.full());
    }
    return EntryStatus{type_of(info.st_mode), file_stamp(info)};
}

}  // namespace irvo
