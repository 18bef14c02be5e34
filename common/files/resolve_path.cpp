#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <system_error>
#include <vector>

#include "common/files/files_internal.h"
#include "common/text/split_join.h"

namespace irvo {
namespace {

// As many links as the kernel follows before it answers ELOOP.
constexpr int kMaxLinks = 40;

// Appends the non-empty, non-"." components of `text` at the front of `todo`, in order.
void push_front_components(std::deque<std::string>& todo, std::string_view text) {
    std::vector<std::string> parts;
    for (const std::string_view part : split_on(text, "/")) {
        if (!part.empty() && part != ".") parts.emplace_back(part);
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// The target of the link at `path`; nothing when no link is there any more (it was replaced or
// removed since it was looked at).
std::optional<std::string> read_link(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 && (errno == EINVAL || errno == ENOENT)) return std::nullopt;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read link " + path);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

}  // namespace

std::filesystem::path resolve_path(const std::filesystem::path& path) {
    files_internal::refuse_nul_in_path(path.native());
    const std::filesystem::path start = path.is_absolute() ? path : std::filesystem::current_path() / path;
    std::deque<std::string> todo;
    push_front_components(todo, start.native());

    std::vector<std::string> done;  // resolved components
    std::size_t existing = 0;       // how many of them are known to exist
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == "..") {
            if (!done.empty()) done.pop_back();
            existing = std::min(existing, done.size());
            continue;
        }
        done.push_back(std::move(part));
        if (existing + 1 != done.size()) continue;  // below a missing folder: text only

        const std::string current = join(done);
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;
            if (errno == ELOOP) {  // a folder on the way became a link loop meanwhile
                throw PathConfinementError(PathConfinementError::Kind::LinkLoop,
                                           "too many levels of symbolic links: " + start.string());
            }
            throw std::system_error(errno, std::generic_category(), "cannot resolve " + current);
        }
        if (!S_ISLNK(info.st_mode)) {
            ++existing;
            continue;
        }
        if (++links > kMaxLinks) {
            throw PathConfinementError(PathConfinementError::Kind::LinkLoop,
                                       "too many levels of symbolic links: " + start.string());
        }
        const std::optional<std::string> target = read_link(current);
        if (!target) {
            // No longer a link: it changed since it was looked at, and is looked at again. That
            // counts as a link followed, so an entry that keeps changing ends the resolution.
            todo.push_front(std::move(done.back()));
            done.pop_back();
            continue;
        }
        done.pop_back();
        if (target->starts_with("/")) {
            done.clear();
            existing = 0;
        }
        push_front_components(todo, *target);
    }
    return join(done);
}

}  // namespace irvo
