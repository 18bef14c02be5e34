/*
 * Brings the database up to date with standard output silenced, then, with output restored, writes
 * the key and pack id to the local user's settings.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "tarvel/storage/storage.h"
#include "common/files/files.h"
#include "tools/set_cloud_key/set_cloud_key.h"

namespace irvo::set_cloud_key {
namespace {

// Standard output goes to /dev/null for the life of the object.
class QuietStdout {
public:
    QuietStdout() {
        // Text buffered so far must reach the real output now, or it would end up in /dev/null
        // after the switch.
        std::fflush(stdout);
        saved_ = UniqueFd(::dup(STDOUT_FILENO));
        const UniqueFd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (!saved_ || !null_fd) {
            throw std::system_error(errno, std::generic_category(), "cannot redirect standard output");
        }
        ::dup2(null_fd.get(), STDOUT_FILENO);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
    ~QuietStdout() {
        // Flushed while descriptor 1 still points to /dev/null: after the dup2, leftover buffered
        // lines would appear on the real output.
        std::fflush(stdout);
        ::dup2(saved_.get(), STDOUT_FILENO);
    }

private:
    UniqueFd saved_;
};

}  // namespace

void store_cloud_key(const std::string& key, const std::string& pack_id) {
    {
        // Leaving this block restores the output, also when a schema step throws.
        QuietStdout quiet;
        storage::ensure_databases_exist();
        storage::init_db();
    }
    const UserId user_id = storage::ensure_local_user_id();
    storage::upsert_local_settings(user_id, key, pack_id);
}

}  // namespace irvo::set_cloud_key
