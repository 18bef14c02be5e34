/*
 * Finds the regular files of a workspace that match a glob pattern and returns their paths
 * relative to the root, at most `limit` of them. glob_workspace splits the pattern at its slashes,
 * and Globber::expand works through the parts one level at a time, listing folders only for parts
 * with wildcards. Complete candidates go to the `keep` callback, which filters and collects them;
 * its false answer travels back up through expand and descend and ends the whole search. Links may
 * be followed on the way, but only to folders whose real path lies inside the root.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

#include "tarvel/workspaces/workspaces_internal.h"
#include "common/text/split_join.h"
#include "common/text/wildcard_pattern.h"

namespace irvo::workspaces {
namespace {

// A part without any of these characters is looked up by name, with no folder listing.
bool has_magic(std::string_view component) {
    return component.find_first_of("*?[") != std::string_view::npos;
}

// The root is the empty base, so its entries get no leading slash: "" and "src" give "src", then
// "a.cpp" gives "src/a.cpp".
std::string join(const std::string& base, std::string_view name) {
    return base.empty() ? std::string(name) : base + "/" + std::string(name);
}

// Expands a glob pattern component by component, handing each candidate to `emit` in the
// matcher's order; stops when `emit` answers false.
class Globber {
public:
    Globber(std::filesystem::path root, std::vector<std::string> components, bool recursive,
            std::chrono::steady_clock::time_point deadline, std::function<bool(const std::string&)> emit)
        : root_(std::move(root)),
          components_(std::move(components)),
          patterns_(components_.begin(), components_.end()),
          recursive_(recursive),
          deadline_(deadline),
          emit_(std::move(emit)) {}

    // False once `emit` asked to stop.
    bool expand(std::size_t index, const std::string& base) {
        if (index == components_.size()) return emit_(base);
        const std::string& component = components_[index];
        const bool last = index + 1 == components_.size();
        // Only a part that is exactly "**" spans folders; in "a**b" the stars are left to the
        // ordinary match within one level.
        if (recursive_ && component == "**") {
            if (last) {
                // A closing "**" also matches nothing at all, so the base itself is a candidate
                // before everything below it.
                if (!emit_(base)) return false;
                return descend(base, [&](const std::string& path, bool) { return emit_(path); });
            }
            if (!expand(index + 1, base)) return false;
            return descend(
                base, [&](const std::string& path, bool is_folder) { return !is_folder || expand(index + 1, path); });
        }
        // A literal part also reaches hidden names, and a folder met this way must pass inside(),
        // which stops a ".." that climbs out of the root.
        if (!has_magic(component)) {
            const std::string path = join(base, component);
            // A name that does not exist answers true: this branch has no match, but the search
            // goes on elsewhere.
            if (last) return !exists(path, false) || emit_(path);
            return !exists(path, true) || !inside(path) || expand(index + 1, path);
        }
        // Wildcards skip hidden names unless the part itself begins with a dot: "*" passes over
        // ".env", while ".e*" can match it.
        const bool hidden_too = component.starts_with('.');
        for (const ListedEntry& entry : list(base)) {
            if ((!hidden_too && entry.name.starts_with('.')) || !patterns_[index].matches(entry.name)) continue;
            const std::string path = join(base, entry.name);
            if (last) {
                if (!emit_(path)) return false;
            } else if (entry.is_folder && (!entry.is_link || inside(path)) && !expand(index + 1, path)) {
                return false;
            }
        }
        return true;
    }

private:
    std::filesystem::path full(const std::string& relative) const {
        return relative.empty() ? root_ : root_ / relative;
    }

    bool exists(const std::string& relative, bool folder) const {
        struct stat info {};
        // A folder on the way is checked through links; the last part is checked with lstat, so
        // even a dangling link counts here and is dropped later by `keep`.
        if (folder) return ::stat(full(relative).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        return ::lstat(full(relative).c_str(), &info) == 0;
    }

    // Whether a folder's real path lies inside the root: a link may lead anywhere, and no folder
    // outside is ever listed.
    bool inside(const std::string& relative) const {
        try {
            return path_is_within(resolve_path(full(relative)), root_);
        } catch (const std::exception&) {
            return false;
        }
    }

    // The entries of a folder in listing order; nothing when it cannot be listed.
    std::vector<ListedEntry> list(const std::string& relative) const {
        // The deadline is looked at once per folder listing, and passing it throws out of
        // glob_workspace, so the files found so far are not returned.
        if (std::chrono::steady_clock::now() > deadline_) throw std::runtime_error("the file search timed out");
        // list_folder takes over the descriptor and closes it on success and failure alike, so it
        // must not be closed here.
        const int fd = ::open(full(relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return {};
        return list_folder(fd).value_or(std::vector<ListedEntry>());
    }

    // Every entry below `base` whose path holds no hidden name, depth-first; links are handed over
    // as entries that are no folders, so they are never entered.
    template <typename Visit>
    bool descend(const std::string& base, const Visit& visit) {
        for (const ListedEntry& entry : list(base)) {
            if (entry.name.starts_with('.')) continue;
            const std::string path = join(base, entry.name);
            const bool folder = entry.is_folder && !entry.is_link;  // a link, even to a folder, is not entered
            if (!visit(path, folder)) return false;
            if (folder && !descend(path, visit)) return false;
        }
        return true;
    }

    std::filesystem::path root_;
    std::vector<std::string> components_;
    std::vector<WildcardPattern> patterns_;  // each component, read once
    bool recursive_;
    std::chrono::steady_clock::time_point deadline_;
    std::function<bool(const std::string&)> emit_;
};

}  // namespace

std::vector<std::string> glob_workspace(const std::filesystem::path& real_root, const std::string& pattern,
                                        std::size_t limit, std::chrono::steady_clock::time_point deadline) {
    std::vector<std::string> components;
    for (const std::string_view component : split_on(pattern, "/")) {
        if (!component.empty()) components.emplace_back(component);
    }
    std::vector<std::string> found;
    if (components.empty() || limit == 0) return found;

    // Answers true for a candidate it drops as well, since false ends the search; only the file
    // that fills the limit gives false.
    const auto keep = [&](const std::string& candidate) {
        const std::string relative = normpath(candidate);
        if (relative == ".") return true;
        const ConfinedPath path{real_root, relative};
        struct stat info {};
        // stat follows links, so a link to a regular file passes here and its real path has to be
        // checked next.
        if (::stat(path.full().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
        try {
            if (!path_is_within(resolve_path(path.full()), real_root)) return true;
        } catch (const std::exception&) {
            return true;
        }
        found.push_back(relative);
        return found.size() < limit;
    };
    Globber(real_root, std::move(components), pattern.find("**") != std::string::npos, deadline, keep).expand(0, "");
    return found;
}

}  // namespace irvo::workspaces
