#pragma once

// File helpers shared by every area: reading a whole file, safe names for files sent by
// clients, plain-name checks, writes that replace a file in one step, and temporary folders.

#include <filesystem>
#include <string>
#include <string_view>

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
