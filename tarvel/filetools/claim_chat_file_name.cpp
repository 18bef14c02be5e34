#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "tarvel/filetools/file_tools_internal.h"
#include "common/files/files.h"
#include "common/keyed_locks.h"
#include "embrix/services/documents/documents.h"

namespace irvo::filetools {
namespace {

// Claims of one conversation take turns, so two writes of names that clean alike never both find
// a name free.
KeyedLocks<std::int64_t>& chat_file_name_locks() {
    static KeyedLocks<std::int64_t> locks;
    return locks;
}

// The requested name kept for the stored name `name`, or nothing when none is kept.
std::optional<std::string> kept_name(const FolderHandle& names, const std::string& name) {
    const UniqueFd file(::openat(names.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "cannot read the name kept for " + name);
    }
    std::string kept;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read the name kept for " + name);
        }
        if (n == 0) return kept;
        kept.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string claim_chat_file_name(std::int64_t conversation_id, const std::string& requested_name,
                                 const std::string& wanted) {
    const std::filesystem::path& folder = services::document_folders().GENERATED_DOCS_DIR;
    auto turn = chat_file_name_locks().lock(conversation_id);
    const FolderHandle names = make_folders_nofollow(folder, kChatFileNamesFolder);
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const std::string candidate = numbered_file_name(wanted, n);
        const std::optional<std::string> kept = kept_name(names, candidate);
        if (kept) {
            if (*kept != requested_name) continue;  // another name's file
            return candidate;
        }
        std::error_code error;
        const bool taken =
            std::filesystem::symlink_status(folder / candidate, error).type() != std::filesystem::file_type::not_found;
        if (error && error != std::errc::no_such_file_or_directory) {
            throw std::system_error(error, "cannot inspect " + (folder / candidate).string());
        }
        // What sits at the plain name without a kept name was written before names were kept,
        // under a name that cleans to it: it is replaced as it always was.
        if (taken && n > 1) continue;
        write_file_atomically(names.path() / candidate, requested_name);
        return candidate;
    }
    throw std::system_error(EEXIST, std::generic_category(), "no free file name for " + wanted);
}

}  // namespace irvo::filetools
