#pragma once

// File helpers shared by every area: reading a whole file, safe names for files sent by
// clients, plain-name checks, writes that replace a file in one step, temporary folders, and
// folders opened without following links (folder_handle.h).

#include <filesystem>
#include <string>
#include <string_view>

#include "common/files/folder_handle.h"

namespace irvo {

// The bytes of a file. Throws std::system_error (naming the path) when it cannot be read,
// a folder included.
std::string read_file_bytes(const std::filesystem::path& path);

// Turns a client-sent name into one safe file-name component: trims white space, keeps the
// part after the last "/" or "\", replaces each run of characters outside [A-Za-z0-9._ -] by
// "_", trims spaces and dots at both ends; "upload.bin" when nothing is left. Never empty,
// never "." or "..", never holds a separator. An absent name is passed as "".
std::string safe_filename(std::string_view name);

// True when `name` names an entry directly inside a folder: not empty, not "." or "..", and
// holding no "/", "\" or NUL (so it is never absolute and never climbs out).
bool is_plain_file_name(std::string_view name);

// True when `path` lies inside `folder` or is the folder itself, both taken with symbolic links
// resolved (as far as they exist) and compared by whole path components.
bool is_within_folder(const std::filesystem::path& folder, const std::filesystem::path& path);

// Writes `bytes` as the whole content of `path`: first to a new hidden file in the same folder,
// which then replaces `path` by renaming. A symbolic link at `path` is replaced, never
// followed, and a failure leaves neither a half-written file nor the temporary one behind.
// Throws std::system_error naming the path.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same for a copy of the file `from` (links followed): `to` is replaced only by a complete copy.
void copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to);

// A new, empty folder under the temporary folder ($TMPDIR or /tmp), removed with everything in
// it when the object ends.
class TempDirectory {
public:
    // `prefix` starts the folder's name. Throws std::system_error when it cannot be made.
    explicit TempDirectory(std::string_view prefix = "irvo-");
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    // Absolute, symbolic links resolved.
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace irvo

// ---------------------------------------------------------------------------------------------
// Confinement under a root folder
//
// A path is confined to a root when its real path (every symbolic link resolved) equals the
// root's real path or lies below it, compared by whole path components ("/srv/p1" never holds
// "/srv/p10"). The file operations on a confined path start at the root and open one folder at a
// time without following links, so a link swapped in after the check is refused, never followed:
// nothing outside the root is read, written, created or removed.

#include <optional>
#include <stdexcept>

namespace irvo {

// Python's os.path.normpath on text alone (no file system access): repeated "/" collapse, "."
// segments go, ".." removes the segment before it (dropped at the start of an absolute path,
// kept at the start of a relative one), no trailing "/"; exactly two leading slashes stay two;
// an empty result is ".".
std::string normpath(std::string_view path);

// Why a path was refused.
class PathConfinementError : public std::runtime_error {
public:
    enum class Kind {
        Escapes,   // the real path lies outside the root
        LinkLoop,  // more than 40 symbolic links on the way (a loop)
    };
    PathConfinementError(Kind kind, const std::string& message);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The real path of `path` (made absolute against the working folder first): every symbolic link
// that exists on the way is replaced by its target; from the first component that does not exist
// the rest is appended as text ("." dropped, ".." removing the component before). Throws
// PathConfinementError(LinkLoop) and std::system_error for other failures (a folder that may not
// be searched).
std::filesystem::path resolve_path(const std::filesystem::path& path);

// True when `inner` equals `outer` or lies below it, by whole components. Both are absolute,
// normalised paths.
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Whether confine_path resolves a final symbolic link. Keep names the link itself (to remove it);
// the folders before it are resolved either way.
enum class FinalLink { Resolve, Keep };

// A path checked to lie inside a root.
struct ConfinedPath {
    std::filesystem::path root;      // the root's real path
    std::filesystem::path relative;  // below the root: plain names only; empty for the root itself
    std::filesystem::path full() const { return relative.empty() ? root : root / relative; }
};

// Confines `rel` (taken relative to the root; leading "/" are ignored) under `root`, which must
// be an existing folder (std::system_error otherwise). Throws PathConfinementError when the real
// path leaves the root or a link loop stops the resolution.
ConfinedPath confine_path(const std::filesystem::path& root, std::string_view rel,
                          FinalLink final_link = FinalLink::Resolve);

// The type of what is at the path, a final link not followed; nullopt when nothing is there
// (also when a folder on the way is missing or is a file).
std::optional<std::filesystem::file_type> confined_entry_type(const ConfinedPath& path);

// The bytes of a regular file. Refuses a folder (EISDIR), a link (ELOOP) and anything else that
// is not a regular file, a FIFO included, without blocking (EINVAL); a file larger than
// `max_bytes` throws EFBIG. All as std::system_error naming the path.
std::string read_confined_file(const ConfinedPath& path,
                               std::optional<std::size_t> max_bytes = std::nullopt);

enum class WriteMode {
    Replace,    // create the file or replace what is there
    CreateNew,  // fail with EEXIST when anything is there, also when it appears meanwhile
};

// Writes `bytes` as the whole file: into a new temporary file in the same folder, then renamed
// into place, so a failed write leaves the old file whole. Missing folders between the root and
// the file are created (with the default permissions). A replaced file keeps its permission
// bits. Throws std::system_error naming the path.
void write_confined_file(const ConfinedPath& path, std::string_view bytes,
                         WriteMode mode = WriteMode::Replace);

// Removes the file or link at the path; a folder is refused (EISDIR). Throws std::system_error
// naming the path.
void remove_confined_file(const ConfinedPath& path);

// Moves the entry `from_name` (a file, folder or link, never followed) of the folder `from` to
// the name `to_name` in the folder `to`, in one rename on one file system, unless something is
// already there: answers false, moving nothing, when `to_name` is taken (also when it is taken
// at the same moment). Both names must be plain names. Throws std::system_error naming the
// paths for any other failure (ENOENT when there is nothing to move).
bool move_entry_no_replace(const FolderHandle& from, std::string_view from_name, const FolderHandle& to,
                           std::string_view to_name);

}  // namespace irvo
