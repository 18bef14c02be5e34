#pragma once

// File helpers shared by every area: reading a whole file, safe names for files sent by
// clients, plain-name checks, writes that replace a file in one step, temporary folders, owned
// descriptors, confinement under a root, and opening files and folders below a folder without
// following links.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace irvo {

// The bytes of a file. Throws std::system_error (naming the path) when it cannot be read,
// a folder included.
std::string read_file_bytes(const std::filesystem::path& path);

// A file's bytes mapped read-only into memory for the life of the object: the file is read by the
// kernel as its pages are touched, with no copy into a buffer of the process. The file must keep
// its size meanwhile (a request's own temporary file, say). Throws std::system_error (naming the
// path) when it cannot be opened or mapped, a folder included.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path);
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// The last component of a client-sent name: white space trimmed, then the part after the last
// "/" or "\", with each NUL and each byte that is not UTF-8 as U+FFFD, so that it can be stored
// (as JSON, in the database) and compared again. The name the client meant, before safe_filename
// cleans it.
std::string upload_base_name(std::string_view name);

// The whole name a client sent, as text that JSON and the database can hold and compare: valid
// UTF-8 stays as it is, each NUL and each byte that is not UTF-8 is written "\xHH" (two
// upper-case hexadecimal digits) and each "\" as "\\". Names that differ in any byte give texts
// that differ, so the text tells whether two uploads came under the very same name.
std::string sent_name_text(std::string_view name);

// True when a client-sent name leaves no name of its own: nothing but white space, dots and
// folder parts (safe_filename gives "upload.bin" for it). Such names name no file, so two of them
// never count as the same name.
bool is_nameless(std::string_view name);

// Whether `c` is kept as it is in a file name made from a name that a client or the model sent:
// an ASCII letter or digit, or a letter or digit of another script or a combining mark (a Hindi
// vowel sign, an accent written apart from its letter). U+FFFD, which stands for bytes that were
// not UTF-8, is not.
bool is_file_name_letter(char32_t c);

// Turns a client-sent name into one safe file-name component: the upload_base_name, with each
// run of characters other than ASCII letters, digits, ".", "_", " " and "-", letters and digits
// of other scripts and their combining marks replaced by "_" (so no separator, control, format
// or white-space character but the plain space, and no byte that is not UTF-8, is left), then
// spaces and dots trimmed at both ends; "upload.bin" when nothing is left; last cut to
// kMaxFileNameBytes by fit_file_name. Never empty, never "." or "..", never holds a separator.
// An absent name is passed as "".
std::string safe_filename(std::string_view name);

// The longest file name, in bytes, that the file systems the program runs on take.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// `name` (one file-name component) with `suffix` put before its extension (the part from the
// last "." that does not lead the name), cut to at most kMaxFileNameBytes bytes: the stem loses
// its end, never inside a UTF-8 character and without leaving a "." or blank at its end, so the
// suffix and the extension stay whole. An extension too long to leave room for a stem is no
// extension: the whole name is cut from its end then. The one rule for every name this program
// gives a file.
std::string fit_file_name(std::string_view name, std::string_view suffix = {});

// Where a stored file's name is kept for one sent name and another sent name cleans to the same
// one, that other is stored under the first free numbered form "<stem>_<n><extension>" (n = 2, 3,
// ...; numbered_file_name): a file may be given this many names, its own included; past them the
// write fails. One bound for every such store: a project's uploads and a conversation's chat files.
inline constexpr int kMaxNumberedNames = 1000;

// The `n`th name a file named `name` may be given: `name` itself for 1, else `name` with the
// suffix "_<n>" (fit_file_name).
std::string numbered_file_name(std::string_view name, int n);

// True when `name` names an entry directly inside a folder: not empty, not "." or "..", and
// holding no "/", "\" or NUL (so it is never absolute and never climbs out).
bool is_plain_file_name(std::string_view name);

// path_is_within of the real paths: true when `inner` lies inside `outer` or is that folder itself,
// both taken with symbolic links resolved (as far as they exist) and compared by whole path
// components; false when they cannot be resolved.
bool real_path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Writes all of `bytes` to `fd`, again after an interruption; answers 0 or the errno of the
// failed write.
int write_all(int fd, std::string_view bytes) noexcept;

// Writes `bytes` as the whole content of `path`: first to a new hidden file in the same folder,
// which then replaces `path` by renaming. A symbolic link at `path` is replaced, never
// followed, and a failure leaves neither a half-written file nor the temporary one behind.
// Throws std::system_error naming the path.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same for a copy of the regular file `from` (links followed): `to` is replaced only by a
// complete copy. A source that is no regular file is refused as RegularFileReader refuses it.
void copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to);

// A regular file open for reading, symbolic links followed. Opening never waits: a FIFO, a device
// or anything else that is not a regular file is refused (EINVAL), a folder with EISDIR. Throws
// std::system_error naming the path.
class RegularFileReader {
public:
    explicit RegularFileReader(const std::filesystem::path& path);
    ~RegularFileReader();
    RegularFileReader(const RegularFileReader&) = delete;
    RegularFileReader& operator=(const RegularFileReader&) = delete;

    // Reads up to `size` bytes into `buffer`; 0 at the end of the file.
    std::size_t read(char* buffer, std::size_t size);

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// The first `max_bytes` bytes of a regular file (see RegularFileReader) and whether more was there.
struct FilePrefix {
    std::string bytes;
    bool truncated = false;
};
FilePrefix read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);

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
    // Closes now (nothing when already closed); answers the errno of a failed close, or 0, for
    // writers that must know their data reached the file.
    int reset() noexcept;

private:
    int fd_ = -1;
};

// An eventfd that lets any thread wake one that waits on it (poll or epoll on `fd()`).
class WakeEvent {
public:
    // Throws std::system_error with `what` when the eventfd cannot be made.
    explicit WakeEvent(const char* what);

    int fd() const { return fd_.get(); }
    // Any thread: the waiting thread wakes.
    void wake() const noexcept;
    // Takes the wake-ups so far (their count read and dropped).
    void drain() const noexcept;

private:
    UniqueFd fd_;
};

// What an open descriptor refers to (fstat); false when it cannot be told.
bool is_regular_file(const UniqueFd& file);
bool is_folder(const UniqueFd& file);

// Random names tried for a new temporary file in a folder before making it fails (each try that
// finds its name taken tries another).
inline constexpr int kTempNameTries = 100;

// A new temporary file: open for writing under `name`, or, when it could not be made, no file and
// the errno of the failure.
struct NewTempFile {
    UniqueFd file;
    std::string name;
    int error = 0;
};

// Makes a new empty file in the folder `folder_fd` under a name no entry had: `prefix`, 16 random
// hexadecimal digits and ".tmp", another name tried (up to kTempNameTries) when one is taken. It is
// made with `mode` (less the umask), never through a link. Fails with EEXIST when every name tried
// was taken.
NewTempFile create_temp_file(int folder_fd, std::string_view prefix, mode_t mode);

// An open folder with the path it was reached by (for messages). Files and folders inside it are
// reached relative to it (openat, mkdirat, unlinkat).
class FolderHandle {
public:
    FolderHandle(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    FolderHandle(int fd, std::filesystem::path path) : FolderHandle(UniqueFd(fd), std::move(path)) {}

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

private:
    UniqueFd fd_;
    std::filesystem::path path_;
};

// Opens the folder `root` (trusted: links in its own path are followed), then each component of
// `relative` in turn, relative to the one before and without following a symbolic link, creating
// the missing ones with `mode` (less the umask). Answers the last folder. A symbolic link planted
// anywhere below the root is never followed.
//
// Throws std::system_error naming the path when a component is a symbolic link (ELOOP) or no
// folder (ENOTDIR), cannot be created or opened, or when `relative` holds anything but plain
// names (an absolute path, "." or "..": EINVAL).
FolderHandle make_folders_nofollow(const std::filesystem::path& root, const std::filesystem::path& relative,
                                   mode_t mode = 0777);

// Bytes written ahead into a hidden file of an open folder, to be given their name later in one
// rename, in that folder or another one on the same file system: the slow write happens before
// the name and the folder are chosen. The hidden file goes when the object ends unless it was
// placed.
class StagedFile {
public:
    // Writes `bytes` to a new hidden file in `folder` (created exclusively, no link followed).
    // Throws std::system_error naming the folder when it cannot be written.
    StagedFile(FolderHandle folder, std::string_view bytes);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Renames the file to `name` (a plain name) in the folder `into`, replacing what is there (a
    // link itself, never its target). Answers the path. Throws std::system_error naming it, also
    // when the file was placed already.
    std::filesystem::path place(const FolderHandle& into, const std::string& name);

private:
    FolderHandle folder_;
    std::string temp_name_;  // empty once placed
};

// A file holding given bytes, alone in a new private temporary folder (see TempDirectory) and
// named after that folder with `suffix` appended (e.g. "irvo-extract-Ab3xYz.pdf"), the whole cut
// by fit_file_name; both are removed when the object ends.
class SuffixedTempFile {
public:
    // Throws std::system_error when the folder or the file cannot be written.
    SuffixedTempFile(std::string_view bytes, std::string_view suffix, std::string_view prefix = "irvo-");

    const std::filesystem::path& path() const { return path_; }

private:
    TempDirectory folder_;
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

#include <cstdint>
#include <optional>
#include <stdexcept>

struct stat;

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
// (also when a folder on the way is missing, a file or a link).
std::optional<std::filesystem::file_type> confined_entry_type(const ConfinedPath& path);

// Size and modification time of a file, to tell whether it changed since it was last seen.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // nanoseconds since the Unix epoch
    bool operator==(const FileStamp&) const = default;
};

// What is at the path, a final link not followed.
struct EntryStatus {
    std::filesystem::file_type type = std::filesystem::file_type::unknown;
    FileStamp stamp;
};

// confined_entry_type with the entry's size and modification time.
std::optional<EntryStatus> confined_entry_status(const ConfinedPath& path);

// The stamp of a status that the caller read itself (fstatat on a folder it holds open).
FileStamp file_stamp(const struct ::stat& info);

// The bytes of a regular file. Refuses a folder (EISDIR), a link (ELOOP) and anything else that
// is not a regular file, a FIFO included, without blocking (EINVAL); a file larger than
// `max_bytes` throws EFBIG. All as std::system_error naming the path.
std::string read_confined_file(const ConfinedPath& path, std::optional<std::size_t> max_bytes = std::nullopt);

// A file's bytes with the stamp the open file had before they were read: a change made while it
// was read leaves a stamp that no longer matches the file.
struct StampedBytes {
    std::string bytes;
    FileStamp stamp;
};

// read_confined_file that also answers the file's stamp.
StampedBytes read_confined_file_stamped(const ConfinedPath& path, std::optional<std::size_t> max_bytes = std::nullopt);

// read_confined_file in two steps, for reading many files of one folder with one open of the
// folders on the way: the folder holding the path's last name (an empty relative path throws
// EISDIR), then the file `name` in it, with the same refusals and messages.
FolderHandle open_confined_parent(const ConfinedPath& path);
StampedBytes read_file_in_folder(const FolderHandle& folder, const std::string& name,
                                 std::optional<std::size_t> max_bytes = std::nullopt);

enum class WriteMode {
    Replace,    // create the file or replace what is there
    CreateNew,  // fail with EEXIST when anything is there, also when it appears meanwhile
};

// Writes `bytes` as the whole file: into a new temporary file in the same folder, then renamed
// into place, so a failed write leaves the old file whole. Missing folders between the root and
// the file are created (with the default permissions). A replaced file keeps its permission
// bits. Answers the stamp of the written file. Throws std::system_error naming the path.
FileStamp write_confined_file(const ConfinedPath& path, std::string_view bytes, WriteMode mode = WriteMode::Replace);

// Creates the missing folders between the root and the path's last name (a folder made by
// another process meanwhile is no error). Throws std::system_error naming the folder that failed.
void create_confined_folders(const ConfinedPath& path);

// Removes the file or link at the path; a folder is refused (EISDIR). Throws std::system_error
// naming the path.
void remove_confined_file(const ConfinedPath& path);

// Opens, below the open folder `folder`, what the "/"-separated relative path `relative` names:
// each folder on the way is opened from the one before it (openat with O_NOFOLLOW and
// O_DIRECTORY) and the last part with O_NOFOLLOW, so no symbolic link is followed and nothing
// outside `folder` is reached, whatever changes on disk meanwhile. Empty and "." parts are
// skipped; an empty path opens `folder` again. Answers nothing when a part is missing, is a
// symbolic link, is "..", holds a NUL byte or cannot be opened. What is opened may be a folder;
// a FIFO or device opens without waiting, so test the kind before reading.
std::optional<UniqueFd> open_beneath(const UniqueFd& folder, std::string_view relative);

// A file or folder opened below a root, with the resolved path it was checked under.
struct OpenedUnder {
    UniqueFd fd;
    std::filesystem::path path;
};

// Resolves `relative` under `root` to its real path as confine_path finds it (links followed, ".."
// applied after them), then opens exactly the path it checked: the root's real path as a folder
// and the rest with open_beneath. A link swapped in between the check and the open makes the open
// fail instead of leading elsewhere; whatever is read from the answer is what was checked. Answers
// nothing when the path leaves the root, holds a NUL byte or meets a link loop, when the root is
// no existing folder, or when the open fails.
std::optional<OpenedUnder> open_under(const std::filesystem::path& root, std::string_view relative);

// Moves the entry `from_name` (a file, folder or link, never followed) of the folder `from` to
// the name `to_name` in the folder `to`, in one rename on one file system, unless something is
// already there: answers false, moving nothing, when `to_name` is taken (also when it is taken
// at the same moment). Both names must be plain names. Throws std::system_error naming the
// paths for any other failure (ENOENT when there is nothing to move).
bool move_entry_no_replace(const FolderHandle& from, std::string_view from_name, const FolderHandle& to,
                           std::string_view to_name);

}  // namespace irvo
