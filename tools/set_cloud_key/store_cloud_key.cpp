#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "backend/storage/storage.h"
#include "tools/set_cloud_key/set_cloud_key.h"

namespace irvo::set_cloud_key {
namespace {

// Standard output goes to /dev/null for the life of the object.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ < 0 || null_fd < 0) {
            const int error = errno;
            close_fds(null_fd);
            throw std::system_error(error, std::generic_category(), "cannot redirect standard output");
        }
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        close_fds(-1);
    }

private:
    void close_fds(int other) noexcept {
        if (saved_ >= 0) ::close(saved_);
        if (other >= 0) ::close(other);
        saved_ = -1;
    }

    int saved_ = -1;
};

}  // namespace

void store_cloud_key(const std::string& key, const std::string& pack_id) {
    {
        QuietStdout quiet;
        storage::ensure_databases_exist();
        storage::init_db();
    }
    const std::int64_t user_id = storage::ensure_local_user_id();
    storage::upsert_local_settings(user_id, key, pack_id);
}

}  // namespace irvo::set_cloud_key
