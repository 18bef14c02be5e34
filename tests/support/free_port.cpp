#include "tests/support/free_port.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace irvo::test {

namespace {

// The ports handed out where the kernel's range for outgoing connections starts above them (as it
// does by default, at 32768). The run command's embedded database picks its port from 20000 up
// (irvo_free_port in scripts/common.sh), so the two never meet there.
constexpr int kLowestPort = 10000;
constexpr int kHighestPort = 19999;
// Fewer ports than this to pick from and two test programs would meet too often.
constexpr int kFewestPorts = 100;
// Picks tried before giving up: only a machine with nearly every port taken comes near it.
constexpr int kTries = 1000;

[[noreturn]] void fail(const std::string& what, int error) {
    throw std::runtime_error("free_port: " + what + ": " + std::strerror(error));
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// True when a socket can be bound to the port now: nothing listens on it, nothing connects from
// it, and no closed connection lingers on it.
bool can_bind(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("no socket", errno);
    const sockaddr_in address = loopback(port);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The lock files that keep this program's ports its own; open until the program ends.
std::mutex held_mutex;
std::vector<int> held_guarded_by_mutex;

// The folder of the lock files, this user's own.
std::filesystem::path lock_folder() {
    const std::filesystem::path folder =
        std::filesystem::path("/tmp") / ("irvo-test-ports-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot make " + folder.string(), errno);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) fail("cannot read " + folder.string(), errno);
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
        throw std::runtime_error("free_port: " + folder.string() + " is not a folder of this user's");
    }
    return folder;
}

// Takes the port for this program: true when no other program (nor this one) holds its lock.
bool reserve(const std::filesystem::path& folder, int port) {
    const std::string file = (folder / std::to_string(port)).string();
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail("cannot open " + file, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return false;
        fail("cannot lock " + file, error);
    }
    held_guarded_by_mutex.push_back(fd);
    return true;
}

}  // namespace

std::pair<int, int> free_port_bounds(int outgoing_low, int outgoing_high) {
    // Below the outgoing range where there is room. Else above it, in the lower half of the ports
    // above the range: irvo_free_port (scripts/common.sh) takes the upper half, from the same
    // middle, when it goes above the range. Else (too few ports in that half as well) this
    // picker's own ports, inside the range. The two never meet: irvo_free_port hands out ports
    // from 20000 up only, and whenever this picker takes the lower half (the range starts below
    // 10100, so no room below it for irvo_free_port either) irvo_free_port takes the upper half,
    // which never holds fewer ports than the lower one.
    const int below_highest = std::min(kHighestPort, outgoing_low - 1);
    if (below_highest - kLowestPort + 1 >= kFewestPorts) return {kLowestPort, below_highest};
    const int middle = outgoing_high + 1 + (65535 - outgoing_high) / 2;
    const int above_lowest = std::max(kLowestPort, outgoing_high + 1);
    if (middle - above_lowest >= kFewestPorts) return {above_lowest, middle - 1};
    return {kLowestPort, kHighestPort};
}

int free_port() {
    const auto [outgoing_low, outgoing_high] = outgoing_range();
    const auto [lowest, highest] = free_port_bounds(outgoing_low, outgoing_high);
    const std::filesystem::path folder = lock_folder();
    const std::lock_guard lock(held_mutex);
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> in_range(lowest, highest);
    for (int tries = 0; tries < kTries; ++tries) {
        const int port = in_range(pick);
        if (!reserve(folder, port)) continue;
        if (can_bind(port)) return port;
        ::close(held_guarded_by_mutex.back());
        held_guarded_by_mutex.pop_back();
    }
    throw std::runtime_error("free_port: no free port in " + std::to_string(lowest) + "-" +
                             std::to_string(highest) + " after " + std::to_string(kTries) + " tries");
}

std::string unserved_base_url() {
    return "http://127.0.0.1:" + std::to_string(free_port());
}

std::pair<int, int> outgoing_range() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768;
    int high = 60999;
    in >> low >> high;
    return {low, high};
}

}  // namespace irvo::test
