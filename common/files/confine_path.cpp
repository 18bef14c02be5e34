/*
 * Turns the root and the requested path into real paths and compares those, so links and ".." are
 * judged by where they lead, not by how they are spelled. The result is split at the root, ready
 * for operations that walk down from it.
 */
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/files/files_internal.h"

namespace irvo {
namespace {

std::filesystem::path real_root_folder(const std::filesystem::path& root) {
    if (root.empty()) throw std::system_error(ENOENT, std::generic_category(), "no root folder given");
    std::filesystem::path real = resolve_path(root);
    // resolve_path accepts components that do not exist, so the root's existence and type are
    // checked here.
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "root folder " + root.string());
    }
    if (!S_ISDIR(info.st_mode)) {
        throw std::system_error(ENOTDIR, std::generic_category(), "root folder " + root.string());
    }
    return real;
}

}  // namespace

ConfinedPath confine_path(const std::filesystem::path& root, std::string_view rel, FinalLink final_link) {
    // A NUL byte is refused before anything is looked up: the checks below would take "..\0" for
    // a name, the system calls for "..".
    files_internal::refuse_nul_in_path(root.native());
    files_internal::refuse_nul_in_path(rel);
    const std::filesystem::path real_root = real_root_folder(root);
    while (rel.starts_with('/')) rel.remove_prefix(1);

    std::filesystem::path full;
    const std::size_t slash = rel.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    // Keep resolves only the folders: for "a/b/link", "a/b" is resolved and "link" appended as it
    // is. An empty last part, "." or ".." names no entry and must be resolved with the rest.
    if (final_link == FinalLink::Keep && !last.empty() && last != "." && last != "..") {
        const std::string_view folder = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
        full = resolve_path(real_root / std::string(folder)) / std::string(last);
    } else {
        // Leading slashes must be gone by now: joining an absolute path would replace the root.
        full = resolve_path(real_root / std::string(rel));
    }

    if (!path_is_within(full, real_root)) {
        throw PathConfinementError(PathConfinementError::Kind::Escapes,
                                   "path escapes its root folder: " + std::string(rel));
    }
    ConfinedPath out{real_root, {}};
    // lexically_relative gives "." for equal paths, so the root itself keeps its empty relative
    // path.
    if (full != real_root) out.relative = full.lexically_relative(real_root);
    return out;
}

}  // namespace irvo
