#pragma once

// Internal to common/files: errors, the folder walk under every open below a root, and the
// confinement of outside input.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/files/files.h"

namespace irvo::files_internal {

// Throws std::system_error for `error` with "<what> <path>".
[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path);

// Opens `path` for reading and reads its status into `status`. Throws std::system_error: "cannot
// open <path>" when it cannot be opened, "cannot read <path>" when its status cannot be read.
UniqueFd open_to_read(const std::filesystem::path& path, struct ::stat& status);

// One step down from the open folder `parent`: opens the folder `name` in it without following a
// link (a link answers ELOOP, a file ENOTDIR). With `create`, a missing folder is made with that
// mode (less the umask) and then opened. On failure `folder` is empty, `error` holds the errno and
// `creating` tells whether making the folder failed.
struct FolderStep {
    UniqueFd folder;
    int error = 0;
    bool creating = false;
};
FolderStep open_folder_at(int parent, const char* name, std::optional<mode_t> create);

// Opens the folder `root` (its last component followed when a link only with `follow_root`),
// then walks the plain names of `relative` down from it with open_folder_at; empty names (a
// trailing "/") are skipped. Throws std::system_error naming the folder: "cannot open folder",
// "cannot create folder", and EINVAL for an absolute `relative` or a "." or ".." in it.
FolderHandle open_folders(const std::filesystem::path& root, bool follow_root, const std::filesystem::path& relative,
                          std::optional<mode_t> create);

// The folder that holds the path's last name, opened from the root with open_folders; with
// `create`, missing folders are made on the way (default permissions).
FolderHandle open_parent_folder(const ConfinedPath& path, bool create);

// Throws PathConfinementError(Escapes) "path must not contain NUL characters" when `path` holds a
// NUL byte: every system call ends the path there ("..\0/x" is ".."), so whatever the text names,
// the path reaches somewhere else.
void refuse_nul_in_path(std::string_view path);

// confine_path for a path sent from outside: nothing instead of an exception, also for a NUL byte.
std::optional<ConfinedPath> confine_request(const std::filesystem::path& root, std::string_view relative);

}  // namespace irvo::files_internal
