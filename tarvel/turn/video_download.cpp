/*
 * Downloads a URL into a folder without touching a file already under the final name until the new
 * one is ready. The body goes piece by piece into a randomly named partial file in the same
 * folder, which is synced and renamed once the answer is known to be 200. On another status or an
 * exception, PartialFile's destructor removes it.
 */
#include "tarvel/turn/video_download.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/files/files.h"
#include "common/random/random.h"

namespace irvo::turn {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A new file in an open folder, removed when the object ends unless it was kept.
class PartialFile {
public:
    PartialFile(const FolderHandle& folder, std::string name) : folder_(folder), name_(std::move(name)) {
        // O_EXCL refuses a name that exists, so the file is a new one. Opening relative to the
        // folder's handle keeps it in that folder even if the path is changed meanwhile.
        fd_ = ::openat(folder_.fd(), name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            // Throwing from the constructor means the destructor does not run, so a file that
            // already had this name is not unlinked.
            fail("cannot create a file in " + folder_.path().string());
        }
    }
    ~PartialFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!kept_) {
            ::unlinkat(folder_.fd(), name_.c_str(), 0);
        }
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    void write(std::string_view bytes) {
        // write_all returns its error number, so it is thrown from here and not through fail,
        // which reads errno.
        if (const int error = write_all(fd_, bytes); error != 0) {
            throw std::system_error(error, std::generic_category(),
                                    "cannot write " + (folder_.path() / name_).string());
        }
    }

    // Closes the file and gives it its final name, replacing a file of that name.
    void keep_as(const std::string& final_name) {
        const int fd = fd_;
        fd_ = -1;
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            fail("cannot write " + (folder_.path() / final_name).string());
        }
        if (::renameat(folder_.fd(), name_.c_str(), folder_.fd(), final_name.c_str()) != 0) {
            fail("cannot write " + (folder_.path() / final_name).string());
        }
        // Set only after the rename: a failure before this point leaves the partial file to the
        // destructor.
        kept_ = true;
    }

private:
    const FolderHandle& folder_;
    std::string name_;
    int fd_ = -1;
    bool kept_ = false;
};

}  // namespace

std::optional<std::uint64_t> download_to_folder(const std::string& url, const core::CloudCallOptions& options,
                                                const std::filesystem::path& root, const std::filesystem::path& folder,
                                                const std::string& filename) {
    std::filesystem::create_directories(root);
    const FolderHandle target = make_folders_nofollow(root, folder);
    // Declared after `target`, so it is destroyed first, while the folder handle its destructor
    // needs is still open.
    PartialFile partial(target, ".irvo-download-" + uuid4_hex().substr(0, 12) + ".part");
    std::uint64_t written = 0;
    core::CloudCallOptions streamed = options;
    streamed.body_sink = [&](std::string_view piece) {
        partial.write(piece);
        written += piece.size();
    };
    const core::CloudAnswer answer = core::cloud_request("GET", url, std::nullopt, streamed);
    // Pieces were written before the status is looked at, so whatever another status delivered
    // disappears with the partial file.
    if (answer.status() != 200) {
        return std::nullopt;
    }
    partial.keep_as(filename);
    return written;
}

}  // namespace irvo::turn
