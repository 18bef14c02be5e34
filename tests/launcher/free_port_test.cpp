#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <set>
#include <vector>

#include "tests/support/free_port.h"

namespace irvo::test {
namespace {

// Enough picks that two programs drawing at random from the same ports would meet: 300 each
// from some ten thousand ports share one with a chance above 99.9%.
constexpr int kPicks = 300;

std::vector<int> pick_ports() {
    std::vector<int> ports;
    for (int i = 0; i < kPicks; ++i) ports.push_back(free_port());
    return ports;
}

// A server a test starts binds its port seconds after the pick. Meanwhile the suite's own
// connections take ports from the kernel's range for outgoing connections, so a port from that
// range could be taken before the server binds it; none is given from there. (Which ports it
// takes for other ranges, apart from the scripts' picker: tests/scripts/embedded_db_test.cpp.)
TEST(FreePort, LiesOutsideTheRangeForOutgoingConnectionsAndCanBeListenedOn) {
    const auto [outgoing_low, outgoing_high] = outgoing_range();
    const auto [lowest, highest] = free_port_bounds(outgoing_low, outgoing_high);
    const std::vector<int> ports = pick_ports();
    EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size());
    for (const int port : ports) {
        EXPECT_TRUE(port < outgoing_low || port > outgoing_high) << port;
        EXPECT_TRUE(port >= lowest && port <= highest) << port;
    }
    for (const int port : {ports.front(), ports.back()}) {
        const Poco::Net::ServerSocket listening(Poco::Net::SocketAddress("127.0.0.1", port));
        EXPECT_EQ(listening.address().port(), port);
    }
}

// Test programs run side by side: one is never given a port another holds, though nothing
// listens on it yet.
TEST(FreePort, AnotherTestProgramIsNeverGivenAPortThisOneHolds) {
    // Each port held is an open lock file: the two programs here hold some 900, more than a
    // usual soft limit leaves room for beside a test run's own files.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    const std::vector<int> mine = pick_ports();
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        int status = 0;
        try {
            const std::vector<int> theirs = pick_ports();
            const auto bytes = static_cast<ssize_t>(theirs.size() * sizeof(int));
            if (::write(pipe_ends[1], theirs.data(), static_cast<size_t>(bytes)) != bytes) status = 2;
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }
    ::close(pipe_ends[1]);
    std::vector<int> theirs(kPicks);
    size_t got = 0;
    while (got < theirs.size() * sizeof(int)) {
        const ssize_t n = ::read(pipe_ends[0], reinterpret_cast<char*>(theirs.data()) + got,
                                 theirs.size() * sizeof(int) - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(got, theirs.size() * sizeof(int));

    const std::set<int> held(mine.begin(), mine.end());
    for (const int port : theirs) EXPECT_EQ(held.count(port), 0u) << port;
}

}  // namespace
}  // namespace irvo::test
