// Fuzz target: the frames a front-end client sends on an accepted WebSocket (text, binary and
// continuation frames, pings, pongs and closes, masked or not, any declared length), read message
// by message as a WebSocket route's handler reads them.

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/http/websocket.h"
#include "fuzz/fed_socket.h"

namespace {

constexpr std::string_view HANDSHAKE =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

bool write_all(int fd, const char* data, std::size_t size) {
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t got = ::write(fd, data + sent, size - sent);
        if (got <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(got);
    }
    return true;
}

// The client's end of the connection, closed at the end of the run.
struct ClientEnd {
    int fd = -1;
    ~ClientEnd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (size > irvo::fuzz::MAX_FED_BYTES || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return 0;
    }
    const ClientEnd client{fds[1]};
    int buffer = 4 * static_cast<int>(irvo::fuzz::MAX_FED_BYTES);
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    Poco::Net::StreamSocket server(new Poco::Net::StreamSocketImpl(fds[0]));

    // The upgrade request is read on its own, as the server reads a head before the frames come;
    // the frames follow, then the client stops sending (its end stays open for the 101 answer).
    if (!write_all(client.fd, HANDSHAKE.data(), HANDSHAKE.size())) {
        return 0;
    }
    // One set of parameters, owned here: the session and the request each take a reference of
    // their own, as the server's connections do.
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    Poco::Net::HTTPServerSession session(server, params);
    Poco::Net::HTTPServerResponseImpl response(session);
    Poco::Net::HTTPServerRequestImpl raw(response, session, params.get());
    if (!write_all(client.fd, reinterpret_cast<const char*>(data), size)) {
        return 0;
    }
    ::shutdown(client.fd, SHUT_WR);

    irvo::WebSocketConnection connection(raw, response, std::chrono::seconds(1));
    // A smaller cap than a route's keeps each run quick; the same code refuses larger messages.
    connection.set_max_message_bytes(256 * 1024);
    for (int message = 0; message < 1024; ++message) {
        const std::optional<std::string> text = connection.receive_text();
        if (!text) {
            break;
        }
        if (text->size() > size) {
            std::abort();
        }
    }
    return 0;
}
