#pragma once

// Raw TCP clients for tests that need what an HTTP client library would not do: connections that
// send nothing, or send a byte now and then.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/files/files.h"

namespace irvo::test {

// A connected TCP socket to 127.0.0.1:port that sends nothing by itself. A `receive_buffer` above 0
// sets the socket's receive buffer (SO_RCVBUF, in bytes) before it connects.
inline UniqueFd connect_to(int port, int receive_buffer = 0) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        throw std::runtime_error("socket: out of descriptors");
    }
    if (receive_buffer > 0) {
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect failed");
    }
    return socket;
}

// True when the socket has bytes (or the end of the stream) to read within `wait`.
inline bool readable(const UniqueFd& socket, std::chrono::milliseconds wait) {
    pollfd watch{socket.get(), POLLIN, 0};
    return ::poll(&watch, 1, static_cast<int>(wait.count())) > 0;
}

// Everything the server sends until it closes the connection (or 10 s pass).
inline std::string read_until_closed(const UniqueFd& socket) {
    std::string answer;
    char buffer[4096];
    while (readable(socket, std::chrono::seconds(10))) {
        const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
}

// A client that asks for `path` and never reads: its receive buffer is kept small, so the
// server's writes soon wait on it.
inline UniqueFd never_reading_client(int port, const std::string& path) {
    UniqueFd socket = connect_to(port, 4096);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("send failed");
    }
    return socket;
}

// Reads what the socket holds now, without waiting and at most `most` bytes, onto `into`; false
// once the connection has ended (closed or reset).
inline bool read_waiting(const UniqueFd& socket, std::string& into, std::size_t most = SIZE_MAX) {
    char buffer[65536];
    for (std::size_t taken = 0; taken < most;) {
        const ssize_t got = ::recv(socket.get(), buffer, std::min(sizeof buffer, most - taken), MSG_DONTWAIT);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            taken += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

// True once the server has ended the connection within `wait`, what it sent before read and
// dropped (a never-reader's connection that the server cut off, say).
inline bool ends_within(const UniqueFd& socket, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    std::string dropped;
    while (std::chrono::steady_clock::now() < until) {
        if (!read_waiting(socket, dropped)) return true;
        dropped.clear();
        readable(socket, std::chrono::milliseconds(50));
    }
    return false;
}

// The status code of a raw HTTP answer, 0 when there is none.
inline int status_of(const std::string& answer) {
    return answer.size() > 12 ? std::atoi(answer.substr(9, 3).c_str()) : 0;
}

// A client on a thread of its own that sends a request one byte per second until it ends.
class SlowClient {
public:
    SlowClient(int port, std::string request)
        : socket_(connect_to(port)), thread_([this, request = std::move(request)](std::stop_token stop) {
              for (std::size_t i = 0; i < request.size() && !stop.stop_requested(); ++i) {
                  if (::send(socket_.get(), &request[i], 1, MSG_NOSIGNAL) != 1) {
                      return;
                  }
                  ++sent_;
                  for (int tick = 0; tick < 10 && !stop.stop_requested(); ++tick) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  }
              }
          }) {}

    int sent() const { return sent_; }

private:
    UniqueFd socket_;
    std::atomic<int> sent_{0};
    std::jthread thread_;
};

// Many clients that each send a request one byte per second, all from one thread of their own.
class SlowClients {
public:
    SlowClients(int port, int count, std::string request) {
        for (int i = 0; i < count; ++i) {
            sockets_.push_back(connect_to(port));
        }
        thread_ = std::jthread([this, request = std::move(request)](std::stop_token stop) {
            for (std::size_t i = 0; i < request.size() && !stop.stop_requested(); ++i) {
                for (const UniqueFd& socket : sockets_) {
                    if (::send(socket.get(), &request[i], 1, MSG_NOSIGNAL) != 1) {
                        ++failed_sends_;
                    }
                }
                ++rounds_;
                for (int tick = 0; tick < 10 && !stop.stop_requested(); ++tick) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        });
    }

    // Bytes each client has sent so far.
    int rounds() const { return rounds_; }
    int failed_sends() const { return failed_sends_; }
    // Clients that the server has answered or closed.
    int answered_or_closed() const {
        int count = 0;
        for (const UniqueFd& socket : sockets_) {
            count += readable(socket, std::chrono::milliseconds(0)) ? 1 : 0;
        }
        return count;
    }

private:
    std::vector<UniqueFd> sockets_;
    std::atomic<int> rounds_{0};
    std::atomic<int> failed_sends_{0};
    std::jthread thread_;
};

}  // namespace irvo::test
