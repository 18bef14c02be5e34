#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "tarvel/workspaces/workspaces_internal.h"
#include "common/text/utf8_decode.h"

namespace irvo::workspaces {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::optional<std::vector<ListedEntry>> list_folder(int fd) {
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    const int dir_fd = ::dirfd(dir.get());
    std::vector<ListedEntry> entries;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // A name that is not UTF-8 can be stored in no text column and named back by no answer.
        if (!is_valid_utf8(name)) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        // Whether a link leads to a folder, while the folder is at hand.
        bool to_folder = type == DT_DIR;
        if (type == DT_LNK) {
            struct stat target {};
            to_folder = ::fstatat(dir_fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        entries.push_back({std::string(name), type == DT_LNK, to_folder});
    }
    return entries;
}

}  // namespace irvo::workspaces
