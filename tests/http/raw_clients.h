#pragma once

// Raw TCP clients for tests that need what an HTTP client library would not do: connections that
// send nothing, or send a byte now and then.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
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

// A client that asks for `path` and never reads (unless the test reads for it): its receive
// buffer is kept small, so the server's writes soon wait on it.
inline UniqueFd never_reading_client(int port, const std::string& path, int receive_buffer = 4096) {
    UniqueFd socket = connect_to(port, receive_buffer);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("send failed");
    }
    return socket;
}

// Sends `request` and shuts the socket's sending side after it (a half-close: the client has
// said all it will, and reads on). The end rides on the request's last segment, so the server
// sees both at once.
inline void send_and_half_close(const UniqueFd& socket, const std::string& request) {
    const int cork = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
        ::shutdown(socket.get(), SHUT_WR) != 0) {
        throw std::runtime_error("send failed");
    }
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

// The body of a raw chunked answer, its chunks joined; nullopt when the chunks do not add up to a
// whole body with its end.
inline std::optional<std::string> chunked_body(const std::string& answer) {
    std::size_t at = answer.find("\r\n\r\n");
    if (at == std::string::npos) return std::nullopt;
    at += 4;
    std::string body;
    for (;;) {
        const std::size_t line_end = answer.find("\r\n", at);
        if (line_end == std::string::npos) return std::nullopt;
        const std::size_t size = std::stoul(answer.substr(at, line_end - at), nullptr, 16);
        at = line_end + 2;
        if (size == 0) return answer.compare(at, 2, "\r\n") == 0 ? std::optional(body) : std::nullopt;
        if (answer.size() < at + size + 2) return std::nullopt;
        body.append(answer, at, size);
        at += size + 2;
    }
}

// What a steady reader took: the answer as it came, and whether the connection still stands.
struct SteadyRead {
    std::string answer;
    bool open = true;
};

// Reads an answer at a steady pace, at most `bytes_per_read` every `pause`, until `whole` says
// all of it has come, the connection ends, or two minutes pass.
template <typename Whole>
SteadyRead read_steadily(const UniqueFd& socket, std::size_t bytes_per_read, std::chrono::milliseconds pause,
                         Whole whole) {
    SteadyRead read;
    const auto began = std::chrono::steady_clock::now();
    while (read.open && !whole(read.answer) && std::chrono::steady_clock::now() - began < std::chrono::minutes(2)) {
        std::this_thread::sleep_for(pause);
        read.open = read_waiting(socket, read.answer, bytes_per_read);
    }
    return read;
}

// Reads an answer at a steady `bytes_per_second` (as much as is due every 100 ms, so a reader
// below 10 bytes a second takes a byte now and then) for `slow_for`, then as fast as it comes,
// until `whole` says all of it has come, the connection ends, or five more minutes pass: on two
// overloaded cores the rest of a chat answer of some MiB to six readers at once took up to a
// minute.
template <typename Whole>
SteadyRead read_at_rate(const UniqueFd& socket, double bytes_per_second, std::chrono::milliseconds slow_for,
                        Whole whole) {
    SteadyRead read;
    const auto began = std::chrono::steady_clock::now();
    for (auto now = began; read.open && !whole(read.answer) && now - began < slow_for;
         now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const auto due = static_cast<std::size_t>(seconds * bytes_per_second);
        if (due > read.answer.size()) {
            read.open = read_waiting(socket, read.answer, due - read.answer.size());
        }
    }
    const auto fast_from = std::chrono::steady_clock::now();
    while (read.open && !whole(read.answer) && std::chrono::steady_clock::now() - fast_from < std::chrono::minutes(5)) {
        readable(socket, std::chrono::milliseconds(100));
        read.open = read_waiting(socket, read.answer);
    }
    return read;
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

// Sends `request` on a new connection to 127.0.0.1:port, followed by a half-close when
// `half_close` holds, and answers everything the server sends until it closes the connection.
inline std::string exchange_until_closed(int port, const std::string& request, bool half_close) {
    const UniqueFd socket = connect_to(port);
    if (half_close) {
        send_and_half_close(socket, request);
    } else if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
               static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("send failed");
    }
    return read_until_closed(socket);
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
