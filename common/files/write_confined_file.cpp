/*
 * Writes a file under a confined root by filling a temporary file in the target's own folder and
 * renaming it onto the name, so that a reader opening the name gets the old content or the
 * complete new one. The parent folder is opened once, and the later steps work relative to its
 * descriptor.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/files_internal.h"

namespace irvo {
namespace {

using files_internal::fail;

// Moves the temporary file onto the name without replacing anything already there.
int rename_no_replace(int folder, const char* from, const char* to) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without that flag: a hard link also refuses an existing name.
    if (::linkat(folder, from, folder, to, 0) != 0) return errno;
    ::unlinkat(folder, from, 0);
    return 0;
}

}  // namespace

FileStamp write_confined_file(const ConfinedPath& path, std::string_view bytes, WriteMode mode) {
    const std::filesystem::path full = path.full();
    if (path.relative.empty()) fail(EISDIR, "cannot write", full);
    const FolderHandle folder = files_internal::open_parent_folder(path, true);
    const std::string name = path.relative.filename().string();

    struct stat existing {};
    // The link itself is examined, not its target, so in the replacing mode a symbolic link is
    // replaced rather than written through.
    const bool replacing = ::fstatat(folder.fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && mode == WriteMode::CreateNew) fail(EEXIST, "cannot create", full);
    if (replacing && S_ISDIR(existing.st_mode)) fail(EISDIR, "cannot write", full);

    // Short beside any target name.
    NewTempFile made = create_temp_file(folder.fd(), ".irvo-", 0666);
    if (!made.file) fail(made.error, "cannot write", full);
    UniqueFd& file = made.file;
    const std::string& temp = made.name;

    try {
        // A replaced regular file passes on its permissions; the mask drops the file type bits, so
        // 0100640 gives 0640.
        if (replacing && S_ISREG(existing.st_mode) && ::fchmod(file.get(), existing.st_mode & 07777) != 0) {
            fail(errno, "cannot write", full);
        }
        if (const int error = write_all(file.get(), bytes); error != 0) fail(error, "cannot write", full);
        struct stat written {};
        // Taken from the descriptor before it closes, so the stamp describes this file even if
        // another writer replaces the name right after the rename.
        if (::fstat(file.get(), &written) != 0) fail(errno, "cannot write", full);
        if (const int error = file.reset(); error != 0) fail(error, "cannot write", full);
        // The name may have appeared since the check above, and a plain renameat would replace it.
        const int error = mode == WriteMode::CreateNew
                              ? rename_no_replace(folder.fd(), temp.c_str(), name.c_str())
                              : (::renameat(folder.fd(), temp.c_str(), folder.fd(), name.c_str()) == 0 ? 0 : errno);
        if (error != 0) fail(error, mode == WriteMode::CreateNew ? "cannot create" : "cannot write", full);
        return file_stamp(written);
    } catch (...) {
        file.reset();
        ::unlinkat(folder.fd(), temp.c_str(), 0);
        throw;
    }
}

}  // namespace irvo
