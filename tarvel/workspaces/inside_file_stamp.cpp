#include <fcntl.h>
#include <sys/stat.h>

#include <exception>

#include "tarvel/workspaces/workspaces_internal.h"

namespace irvo::workspaces {

std::optional<FileStamp> inside_file_stamp(const std::filesystem::path& real_root, const WalkFolder& folder,
                                           const WalkEntry& file) {
    if (!file.is_link) {
        struct stat info {};
        if (folder.fd < 0 || ::fstatat(folder.fd, file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::nullopt;
        }
        return file_stamp(info);
    }
    try {
        // A link is looked at through its real path, which must stay inside the root.
        const std::string relative = folder.relative.empty() ? file.name : folder.relative + "/" + file.name;
        const std::optional<EntryStatus> status = confined_entry_status(confine_path(real_root, relative));
        if (!status || status->type == std::filesystem::file_type::symlink) return std::nullopt;
        return status->stamp;
    } catch (const std::exception&) {
        return std::nullopt;  // outside the root, a link loop, or a folder that may not be searched
    }
}

}  // namespace irvo::workspaces
