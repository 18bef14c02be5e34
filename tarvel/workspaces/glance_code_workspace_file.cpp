#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/http/http_error.h"
#include "common/text/text_file_decoder.h"
#include "common/text/white_space.h"

namespace irvo::workspaces {
namespace {

// As git tells a binary file from a text file: a NUL byte among its first 8000 bytes (a NUL
// character of their text, for a file that marks itself UTF-16).
constexpr std::size_t kBinarySampleBytes = 8000;

}  // namespace

FileGlance glance_code_workspace_file(std::int64_t workspace_id, const std::string& path_text) {
    require_code_pack();
    const UserId user_id = storage::ensure_local_user_id();
    if (trim(path_text).empty()) throw HttpError(400, "path is required");
    const GuardedWorkspace workspace = require_workspace(user_id, WorkspaceId{workspace_id});
    const WorkspacePath path = confine_workspace_path(workspace, trim(path_text));

    // Opened exactly where the confinement led, no link followed on the way.
    std::optional<OpenedUnder> file = open_under(path.confined.root, path.confined.relative.string());
    if (!file || !is_regular_file(file->fd)) throw HttpError(404, "file not found: " + path.relative);
    struct stat info {};
    if (::fstat(file->fd.get(), &info) != 0) {
        throw HttpError(500, "read failed: " + path.relative + ": " + std::strerror(errno));
    }
    std::string sample(kBinarySampleBytes, '\0');
    std::size_t got = 0;
    while (got < sample.size()) {
        const ssize_t n = ::read(file->fd.get(), sample.data() + got, sample.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw HttpError(500, "read failed: " + path.relative + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    sample.resize(got);
    const std::string text = TextFileDecoder().feed(sample);
    return FileGlance{static_cast<std::uint64_t>(info.st_size), text.find('\0') != std::string::npos};
}

}  // namespace irvo::workspaces
