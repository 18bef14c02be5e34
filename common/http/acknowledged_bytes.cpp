#include "common/http/acknowledged_bytes.h"

// The kernel's own tcp_info (with tcpi_bytes_acked), which clashes with <netinet/tcp.h>: this file
// is compiled on its own (IRVO_UNITY_ALONE).
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

#include "common/http/client_progress.h"

namespace irvo {
namespace {

// How often a wait looks at what the peer has acknowledged (a failed or reset connection ends the
// wait at once).
constexpr std::chrono::milliseconds kLookEvery{10};

// The data bytes the peer has acknowledged (kept after the connection failed or was reset).
std::optional<std::uint64_t> acknowledged(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
        return std::nullopt;
    }
    return info.tcpi_bytes_acked;
}

}  // namespace

std::optional<std::uint64_t> handed_bytes(int fd) {
    const std::optional<std::uint64_t> acked = acknowledged(fd);
    int queued = 0;
    if (!acked || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    return *acked + static_cast<std::uint64_t>(queued);
}

bool wait_until_acknowledged(int fd, std::uint64_t handed, std::chrono::milliseconds stall_limit) {
    // The queue shrinks as the peer acknowledges: its progress is what keeps the wait going.
    ClientProgress progress(fd, stall_limit, handed);
    for (;;) {
        if (acknowledged(fd).value_or(0) >= handed) return true;
        pollfd watch{fd, 0, 0};  // failures and hang-ups are reported whatever is watched for
        const int ready = ::poll(&watch, 1, static_cast<int>(kLookEvery.count()));
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return acknowledged(fd).value_or(0) >= handed;
        }
        if (progress.stalled(handed)) return false;
    }
}

}  // namespace irvo
