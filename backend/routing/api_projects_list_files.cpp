#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "backend/projects/projects.h"
#include "backend/routing/routing.h"
#include "common/http/http_error.h"
#include "common/text/text.h"

namespace irvo::routing {
namespace {

// An open folder, closed when the last folder waiting below it has been read.
class OpenFolder {
public:
    explicit OpenFolder(int fd) : fd_(fd) {}
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// A folder still to be read: its name inside an open parent, and its path below the root.
struct PendingFolder {
    std::shared_ptr<OpenFolder> parent;  // null for the root itself
    std::string name;
    std::string prefix;  // "" for the root, else "<relative path>/"
};

struct FolderEntries {
    std::vector<std::string> files;    // anything that is not a real folder, in read order
    std::vector<std::string> folders;  // real folders (never links), in read order
};

// The entries of an open folder. `fd` stays open (the listing reads through a duplicate).
FolderEntries read_entries(int fd) {
    FolderEntries entries;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return entries;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return entries;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            folder = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        (folder ? entries.folders : entries.files).emplace_back(name);
    }
    ::closedir(dir);
    return entries;
}

std::string suffix_of(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return to_lower(name.substr(dot));
}

bool left_out(const std::string& rel_path) {
    return rel_path.starts_with(".git/") || rel_path.starts_with("node_modules/");
}

}  // namespace

Json api_projects_list_files(const ProjectListFilesIn& request) {
    const std::filesystem::path root = projects::_project_root_dir(request.project_id);
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        throw HttpError(404, "project files root not found");
    }

    struct Listed {
        std::string rel_path;
        std::int64_t bytes;
        std::string ext;
    };
    std::vector<Listed> listed;
    std::vector<PendingFolder> pending;  // a stack: the next folder to read is at the back
    auto root_folder = std::make_shared<OpenFolder>(root_fd);
    bool full = false;

    // A folder's files come before its sub-folders, which are read depth first in read order.
    auto read_folder = [&](const std::shared_ptr<OpenFolder>& folder, const std::string& prefix) {
        FolderEntries entries = read_entries(folder->fd());
        for (const std::string& name : entries.files) {
            const std::string rel_path = prefix + name;
            if (left_out(rel_path)) continue;
            struct stat info {};
            if (::fstatat(folder->fd(), name.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
            listed.push_back({decode_utf8_replace(rel_path), static_cast<std::int64_t>(info.st_size),
                              suffix_of(decode_utf8_replace(name))});
            if (static_cast<std::int64_t>(listed.size()) >= request.max_files) {
                full = true;
                return;
            }
        }
        for (auto name = entries.folders.rbegin(); name != entries.folders.rend(); ++name) {
            // The two top-level folders left out of the answer are not read at all.
            if (prefix.empty() && (*name == ".git" || *name == "node_modules")) continue;
            pending.push_back({folder, *name, prefix + *name + "/"});
        }
    };

    read_folder(root_folder, "");
    root_folder.reset();
    while (!full && !pending.empty()) {
        PendingFolder next = std::move(pending.back());
        pending.pop_back();
        const int fd = ::openat(next.parent->fd(), next.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // gone, or cannot be read: it adds nothing
        read_folder(std::make_shared<OpenFolder>(fd), next.prefix);
    }

    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.rel_path < b.rel_path; });
    Json files = Json::array();
    for (Listed& item : listed) {
        files.push_back({{"rel_path", std::move(item.rel_path)}, {"bytes", item.bytes}, {"ext", std::move(item.ext)}});
    }
    return {{"ok", true}, {"file_count", files.size()}, {"files", std::move(files)}};
}

}  // namespace irvo::routing
