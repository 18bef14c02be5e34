#pragma once

// File helpers shared by every area: reading a whole file, safe names for files sent by clients,
// and opening files below a folder without following links that could lead out of it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace irvo {

// The bytes of a file. Throws std::system_error (naming the path) when it cannot be read,
// a folder included.
std::string read_file_bytes(const std::filesystem::path& path);

// Turns a client-sent name into one safe file-name component: trims white space, keeps the
// part after the last "/" or "\", replaces each run of characters outside [A-Za-z0-9._ -] by
// "_", trims spaces and dots at both ends; "upload.bin" when nothing is left. Never empty,
// never "." or "..", never holds a separator. An absent name is passed as "".
std::string safe_filename(std::string_view name);

// An open file descriptor, closed when the object ends.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

// What an open descriptor refers to (fstat); false when it cannot be told.
bool is_regular_file(const UniqueFd& file);
bool is_folder(const UniqueFd& file);

// Opens, below the open folder `folder`, what the "/"-separated relative path `relative` names:
// each folder on the way is opened from the one before it (openat with O_NOFOLLOW and
// O_DIRECTORY) and the last part with O_NOFOLLOW, so no symbolic link is followed and nothing
// outside `folder` is reached, whatever changes on disk meanwhile. Empty and "." parts are
// skipped; an empty path opens `folder` again. Answers nothing when a part is missing, is a
// symbolic link, is "..", holds a NUL byte or cannot be opened. What is opened may be a folder;
// a FIFO or device opens without waiting, so test the kind before reading.
std::optional<UniqueFd> open_beneath(const UniqueFd& folder, std::string_view relative);

// Joins `relative` onto `root` (as a relative path, also when it begins with "/") and resolves it
// with symbolic links followed and "." and ".." applied. Answers the resolved path only when it
// lies inside the resolved root (whole path components compared); never for a NUL byte or a root
// that does not exist.
std::optional<std::filesystem::path> resolve_under(const std::filesystem::path& root, std::string_view relative);

// A file or folder opened below a root, with the resolved path it was checked under.
struct OpenedUnder {
    UniqueFd fd;
    std::filesystem::path path;
};

// Resolves `relative` under `root` as resolve_under does, then opens exactly the path it checked:
// the root's real path as a folder and the rest with open_beneath. A link swapped in between the
// check and the open makes the open fail instead of leading elsewhere; whatever is read from the
// answer is what was checked. Answers nothing where resolve_under does or the open fails.
std::optional<OpenedUnder> open_under(const std::filesystem::path& root, std::string_view relative);

}  // namespace irvo
