#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include "tarvel/projects/projects.h"
#include "tarvel/routing/routing.h"
#include "common/files/files.h"
#include "common/http/http_error.h"
#include "common/text/case_mapping.h"
#include "common/text/utf8_decode.h"

namespace irvo::routing {
namespace {

// The entries of the folder walk looked at in one batch: the first batch, doubled up to the largest.
constexpr std::size_t kFirstBatch = 64;
constexpr std::size_t kLargestBatch = 4096;

// An open folder, closed when nothing found in it is waiting any more.
using OpenFolder = std::shared_ptr<const UniqueFd>;

// An entry that may be a regular file (anything but a real folder), found by the walk.
struct Candidate {
    OpenFolder folder;
    std::string name;
    std::string rel_path;
};

bool left_out(const std::string& rel_path) {
    return rel_path.starts_with(".git/") || rel_path.starts_with("node_modules/");
}

// The walk below the root, one folder at a time as candidates are asked for: a folder's entries
// come before those of its sub-folders, sub-folders are walked depth first, entries of one
// folder in the order the file system gives them. Links to folders are not entered, folders that
// cannot be read add nothing, and the top-level .git and node_modules are not read at all (none
// of their entries would be listed).
class Walk {
public:
    explicit Walk(UniqueFd root) { read_folder(std::make_shared<const UniqueFd>(std::move(root)), ""); }

    // The next candidates, at most `count` of them; none when the walk is over.
    std::vector<Candidate> next(std::size_t count) {
        while (ready_.size() < count && !pending_.empty()) {
            Pending folder = std::move(pending_.back());
            pending_.pop_back();
            UniqueFd fd(
                ::openat(folder.parent->get(), folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd) read_folder(std::make_shared<const UniqueFd>(std::move(fd)), folder.prefix);
        }
        const std::size_t taken = std::min(count, ready_.size());
        std::vector<Candidate> out(std::make_move_iterator(ready_.begin()),
                                   std::make_move_iterator(ready_.begin() + static_cast<std::ptrdiff_t>(taken)));
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(taken));
        return out;
    }

private:
    struct Pending {
        OpenFolder parent;
        std::string name;
        std::string prefix;  // "<relative path>/"
    };

    void read_folder(const OpenFolder& folder, const std::string& prefix) {
        const int copy = ::fcntl(folder->get(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return;
        DIR* dir = ::fdopendir(copy);
        if (dir == nullptr) {
            ::close(copy);
            return;
        }
        std::vector<std::string> folders;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            bool is_folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                is_folder =
                    ::fstatat(folder->get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
            }
            if (is_folder) {
                if (!(prefix.empty() && (name == ".git" || name == "node_modules"))) folders.emplace_back(name);
                continue;
            }
            std::string rel_path = prefix + std::string(name);
            if (!left_out(rel_path)) ready_.push_back({folder, std::string(name), std::move(rel_path)});
        }
        ::closedir(dir);
        for (auto name = folders.rbegin(); name != folders.rend(); ++name) {
            pending_.push_back({folder, *name, prefix + *name + "/"});
        }
    }

    std::deque<Candidate> ready_;
    std::vector<Pending> pending_;  // a stack: the next folder to read is at the back
};

// The size of each candidate that is a regular file (links followed), nothing for the others.
// Large batches are looked at by several threads, each entry on its own.
std::vector<std::optional<std::int64_t>> regular_file_sizes(const std::vector<Candidate>& batch) {
    std::vector<std::optional<std::int64_t>> sizes(batch.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&]() noexcept {
        for (std::size_t i = next++; i < batch.size(); i = next++) {
            struct stat info {};
            if (::fstatat(batch[i].folder->get(), batch[i].name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode)) {
                sizes[i] = static_cast<std::int64_t>(info.st_size);
            }
        }
    };
    constexpr std::size_t kPerThread = 256;
    constexpr std::size_t kMaxHelpers = 3;
    const std::size_t helpers = std::min<std::size_t>(
        {batch.size() / kPerThread, kMaxHelpers, std::max(1U, std::thread::hardware_concurrency()) - 1});
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to be had: this one does the rest
        }
    }
    work();
    return sizes;
}

// Text for the answer: file names need not be UTF-8.
std::string as_text(std::string name) {
    return is_valid_utf8(name) ? name : decode_utf8_replace(name);
}

std::string suffix_of(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    std::string suffix = name.substr(dot);
    bool ascii = true;
    for (char& c : suffix) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    return ascii ? suffix : to_lower(as_text(suffix));
}

}  // namespace

Json api_projects_list_files(const ProjectListFilesIn& request) {
    const std::filesystem::path root = projects::_project_root_dir(request.project_id);
    UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) {
        throw HttpError(404, "project files root not found");
    }

    struct Listed {
        std::string rel_path;
        std::int64_t bytes;
        std::string ext;
    };
    std::vector<Listed> listed;
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(1, request.max_files));
    Walk walk(std::move(root_fd));
    // Batches grow, so that a small max_files looks at few entries beyond the cut.
    for (std::size_t batch_size = kFirstBatch; listed.size() < wanted;
         batch_size = std::min(batch_size * 2, kLargestBatch)) {
        const std::vector<Candidate> batch = walk.next(batch_size);
        if (batch.empty()) break;
        const std::vector<std::optional<std::int64_t>> sizes = regular_file_sizes(batch);
        for (std::size_t i = 0; i < batch.size() && listed.size() < wanted; ++i) {
            if (sizes[i]) listed.push_back({as_text(batch[i].rel_path), *sizes[i], suffix_of(batch[i].name)});
        }
    }

    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.rel_path < b.rel_path; });
    Json files = Json::array();
    files.get_ref<Json::array_t&>().reserve(listed.size());
    for (Listed& item : listed) {
        Json entry(Json::value_t::object);
        auto& members = entry.get_ref<Json::object_t&>();
        members.reserve(3);
        members.emplace("rel_path", std::move(item.rel_path));
        members.emplace("bytes", item.bytes);
        members.emplace("ext", std::move(item.ext));
        files.push_back(std::move(entry));
    }
    return {{"ok", true}, {"file_count", files.size()}, {"files", std::move(files)}};
}

}  // namespace irvo::routing
