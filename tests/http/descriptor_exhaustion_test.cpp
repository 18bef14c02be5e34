#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/http/http_fixture.h"
#include "tests/http/raw_clients.h"
#include "tests/support/eventually.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_folder.h"

namespace irvo::http_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using irvo::test::eventually;

constexpr int OPEN_FILES = 64;  // the child server's descriptor limit
constexpr const char* NO_DESCRIPTOR = "Too many connections: no file descriptor is left";

// The test server in a process of its own, under a low descriptor limit.
class LimitedServer {
public:
    LimitedServer()
        : program_(fs::path(IRVO_BINARY_DIR) / "http_test_server",
                   {{"HTTP_TEST_SERVER_OPEN_FILES", std::to_string(OPEN_FILES)},
                    {"HTTP_TEST_SERVER_REQUEST_TIMEOUT", "120"}},
                   logs_.path() / "server.log") {
        const bool up = eventually([&] { return program_.log().find("listening on ") != std::string::npos; }, 30s);
        if (!up) throw std::runtime_error("the test server did not start:\n" + program_.log());
        const std::string log = program_.log();
        port_ = std::atoi(log.c_str() + log.find("listening on ") + 13);
    }

    int port() const { return port_; }
    std::string log() const { return program_.log(); }
    std::string ping_request() const {
        return "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\n\r\n";
    }

private:
    irvo::test::TempFolder logs_;
    irvo::test::RunningProgram program_;
    int port_ = 0;
};

bool refused_for_want_of_descriptors(const std::string& answer) {
    return irvo::test::status_of(answer) == 503 && answer.find(NO_DESCRIPTOR) != std::string::npos;
}

bool served(const std::string& answer) {
    return irvo::test::status_of(answer) == 200 && answer.ends_with("pong");
}

void send_text(const UniqueFd& socket, const std::string& text) {
    ASSERT_EQ(::send(socket.get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

TEST(DescriptorExhaustion, EveryClientPastTheLimitIsToldAndTheServerAcceptsAgainOnceDescriptorsFree) {
    LimitedServer server;
    ASSERT_EQ(call(server.port(), "GET", "/ping").body, "pong");

    // Idle connections take every descriptor the server has; the clients past them must each be
    // told at once, while the others still hold theirs, rather than wait in silence.
    constexpr int CLIENTS = OPEN_FILES + 36;
    std::vector<UniqueFd> clients;
    for (int i = 0; i < CLIENTS; ++i) clients.push_back(irvo::test::connect_to(server.port()));
    const auto answered = [&] {
        int count = 0;
        for (const UniqueFd& client : clients) count += irvo::test::readable(client, 0ms) ? 1 : 0;
        return count;
    };
    // At most OPEN_FILES connections can be held: the rest are past the limit.
    EXPECT_TRUE(eventually([&] { return answered() >= CLIENTS - OPEN_FILES; }, 30s))
        << answered() << " of the " << CLIENTS - OPEN_FILES << " or more clients past the limit were answered\n"
        << server.log();

    // Each client asks now: the ones told already hold the refusal; the held ones are served, and
    // as they close, the ones still waiting in the backlog are taken and served (or told).
    for (const UniqueFd& client : clients) {
        if (!irvo::test::readable(client, 0ms)) send_text(client, server.ping_request());
    }
    int refused = 0;
    int answered_ok = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const std::string answer = irvo::test::read_until_closed(clients[i]);
        if (refused_for_want_of_descriptors(answer)) {
            ++refused;
        } else {
            EXPECT_TRUE(served(answer)) << "client " << i << " got: " << answer;
            answered_ok += served(answer) ? 1 : 0;
        }
    }
    EXPECT_GE(refused, CLIENTS - OPEN_FILES);
    EXPECT_GT(answered_ok, 0);
    clients.clear();
    EXPECT_EQ(call(server.port(), "GET", "/ping").body, "pong") << server.log();
}

TEST(DescriptorExhaustion, AServerOutOfDescriptorsWhileItHoldsNoConnectionTakesUpAcceptingAgain) {
    LimitedServer server;
    // Another part of the process takes every descriptor, and each one that comes free, for a
    // while: the spare descriptor may be lost to it, and accepting pause while the server holds no
    // connection at all.
    ASSERT_EQ(call(server.port(), "GET", "/hog?ms=1500").body, "hogging");
    std::vector<UniqueFd> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(irvo::test::connect_to(server.port()));
        send_text(clients.back(), server.ping_request());
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const std::string answer = irvo::test::read_until_closed(clients[i]);
        EXPECT_TRUE(refused_for_want_of_descriptors(answer) || served(answer))
            << "client " << i << " got: " << answer << "\n"
            << server.log();
    }
    // Once the descriptors are back, the server serves as before (until then it may refuse).
    EXPECT_TRUE(eventually([&] { return call(server.port(), "GET", "/ping").body == "pong"; }, 60s)) << server.log();
}

}  // namespace
}  // namespace irvo::http_test
