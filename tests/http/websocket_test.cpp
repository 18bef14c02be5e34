/*
 * Tests the server side of WebSocket connections with real sockets, from ordinary exchanges down
 * to frames that stop halfway. The first tests use Poco's client against an echoing handler; the
 * later ones write the handshake and frames as bytes, to control what arrives together and what is
 * held back. On the server each handler loops on receive_text, which yields no value once the
 * connection is over, and then leaves a mark such as a counter or flag. Because that mark is set
 * on a server thread, the tests poll for it for a limited time. The last test compares the memory
 * in use with the bytes that really arrived.
 */
#include <Poco/Buffer.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/WebSocket.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/heap/heap.h"
#include "tests/http/http_fixture.h"
#include "tests/http/raw_clients.h"
#include "tests/support/eventually.h"

namespace irvo::http_test {
namespace {

using Poco::Net::WebSocket;
using namespace std::chrono_literals;

constexpr int FIN = WebSocket::FRAME_FLAG_FIN;

struct Frame {
    int opcode = 0;
    std::string payload;
};

// Poco appends the payload to the buffer and grows it as needed, so it starts with size 0. The
// flags hold the FIN bit and the opcode together; the mask leaves the opcode, so 0x81 becomes 1, a
// text frame.
Frame receive(WebSocket& socket) {
    Poco::Buffer<char> buffer(0);
    int flags = 0;
    socket.receiveFrame(buffer, flags);
    return {flags & WebSocket::FRAME_OP_BITMASK, std::string(buffer.begin(), buffer.size())};
}

// Offers an echoing socket and a catch-all page. The two counters show how often the socket
// handler was entered and how often it left its loop.
class Sockets : public ::testing::Test {
protected:
    Sockets() {
        app_.add_websocket("/api/ws/frontend", [this](WebSocketConnection& socket) {
            ++opened_;
            // Ends without a message when the client closes; "bye" is the other way out, where the
            // server closes first.
            while (auto message = socket.receive_text()) {
                if (*message == "bye") {
                    socket.close();
                    break;
                }
                // A reply from another thread while this one goes on reading.
                std::thread([&socket, text = *message] { socket.send_text("echo:" + text); }).join();
            }
            // Reached only after the loop, so a raised counter means that the handler has stopped
            // reading.
            ++closed_;
        });
        // Matches any path, the socket's own included, so a GET without an upgrade has a route to
        // fall back on.
        app_.add_route("GET", "/{path:path}", {}, [](Request&) { return Response::text("page"); });
    }

    // The constructor of WebSocket performs the handshake and throws if the server refuses it. It
    // takes the socket over from the session, which may therefore be a local. The timeout of 10
    // seconds turns a frame that does not come into a failure instead of a hang.
    std::unique_ptr<WebSocket> connect(Served& served, const std::string& path = "/api/ws/frontend") {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(served.port()));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        auto socket = std::make_unique<WebSocket>(session, request, response);
        socket->setReceiveTimeout(Poco::Timespan(10, 0));
        return socket;
    }

    Application app_;
    std::atomic<int> opened_{0};
    std::atomic<int> closed_{0};
};

TEST_F(Sockets, EchoPingAndClose) {
    Served served(app_);
    auto socket = connect(served);

    const std::string hello = "héllo";
    // The frame length counts bytes, not characters: "héllo" is 6 bytes in UTF-8.
    socket->sendFrame(hello.data(), static_cast<int>(hello.size()), FIN | WebSocket::FRAME_OP_TEXT);
    Frame frame = receive(*socket);
    EXPECT_EQ(frame.opcode, WebSocket::FRAME_OP_TEXT);
    EXPECT_EQ(frame.payload, "echo:héllo");

    // A message in two fragments arrives as one.
    socket->sendFrame("par", 3, WebSocket::FRAME_OP_TEXT);
    // Only the last fragment carries FIN, and it has the continuation opcode; the type of the
    // message comes from the first one.
    socket->sendFrame("ts", 2, FIN | WebSocket::FRAME_OP_CONT);
    EXPECT_EQ(receive(*socket).payload, "echo:parts");

    // The pong must repeat the ping's payload. The ping is not handed to the handler as a message,
    // or an echo would come back.
    socket->sendFrame("p1", 2, FIN | WebSocket::FRAME_OP_PING);
    frame = receive(*socket);
    EXPECT_EQ(frame.opcode, WebSocket::FRAME_OP_PONG);
    EXPECT_EQ(frame.payload, "p1");

    socket->sendFrame("bye", 3, FIN | WebSocket::FRAME_OP_TEXT);
    // The server's close frame is sent from inside the handler, before closed_ rises, so its
    // arrival does not yet mean that the handler is done.
    EXPECT_EQ(receive(*socket).opcode, WebSocket::FRAME_OP_CLOSE);
    socket->close();
    // Waits up to 500 times 10 ms, or 5 seconds, for the server thread to leave the loop.
    for (int i = 0; i < 500 && closed_ == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(closed_, 1);
}

TEST_F(Sockets, ClientCloseEndsTheHandlerAndPlainGetGoesToRoutes) {
    Served served(app_);
    auto socket = connect(served);
    socket->shutdown();  // close frame from the client
    // The server answers the client's close frame with one of its own.
    EXPECT_EQ(receive(*socket).opcode, WebSocket::FRAME_OP_CLOSE);
    socket->close();
    for (int i = 0; i < 500 && closed_ == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(closed_, 1);

    // Without an upgrade the socket path is an ordinary GET.
    EXPECT_EQ(served.call("GET", "/api/ws/frontend").body, "page");
    // An upgrade to a path without a socket route is refused.
    EXPECT_THROW(connect(served, "/api/other"), Poco::Net::WebSocketException);
    // Still the one connection from the start: neither the plain GET nor the refused upgrade
    // entered the socket handler.
    EXPECT_EQ(opened_, 1);
}

TEST_F(Sockets, AFrameSentWithTheHandshakeIsReadAtOnce) {
    Served served(app_);
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(served.port())));
    client.setReceiveTimeout(Poco::Timespan(10, 0));
    // The handshake and a first masked text frame ("hi") in one write.
    const std::string text = "GET /api/ws/frontend HTTP/1.1\r\nHost: " + served.host() +
                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
                             std::string("\x81\x82\0\0\0\0", 6) + "hi";
    // In one write, the frame may already lie in the buffer that the HTTP side filled while
    // reading the headers. The connection has to take it from there, or it would wait for bytes
    // that have already arrived. In the frame, 0x81 is FIN plus text, 0x82 the mask bit plus
    // length 2, and a mask of zeros leaves "hi" unchanged.
    client.sendBytes(text.data(), static_cast<int>(text.size()));
    std::string answer;
    char buffer[256];
    // The 101 reply and the echo may come in one read or in several, so the bytes are collected
    // and searched. Frames from a server are not masked, which makes the echo readable as plain
    // text.
    while (answer.find("echo:hi") == std::string::npos) {
        const int got = client.receiveBytes(buffer, sizeof buffer);  // throws after 10 s of silence
        // 0 means that the server closed the connection before it echoed.
        ASSERT_GT(got, 0) << answer;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_NE(answer.find(" 101 "), std::string::npos) << answer;
}

// Serves one WebSocket connection with a short idle probe and records the messages it reads.
class ProbedSocketServer {
public:
    // Port 0 lets the system pick a free port, which port() then reports. The server takes over
    // the factory and the parameters and frees them.
    explicit ProbedSocketServer(std::chrono::seconds idle_probe)
        : server_(new Factory(*this, idle_probe), Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0)),
                  new Poco::Net::HTTPServerParams) {
        server_.start();
    }
    // With true, connections still being served are aborted too, since a handler could otherwise
    // sit in receive_text, holding its reference to this object.
    ~ProbedSocketServer() { server_.stopAll(true); }

    int port() const { return server_.port(); }
    // Returns a copy made under the lock, so the caller can go through it while the handler adds
    // more.
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    bool ended() const { return ended_; }

private:
    struct Handler : Poco::Net::HTTPRequestHandler {
        Handler(ProbedSocketServer& owner, std::chrono::seconds probe) : owner(owner), probe(probe) {}
        // Constructing the connection completes the upgrade. The lock lasts for one pass of the
        // loop body and is released before the next read; held across receive_text, it would block
        // messages() for as long as the client is silent. Once ended_ is true, this handler adds
        // no more messages.
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
            WebSocketConnection socket(request, response, probe);
            while (auto message = socket.receive_text()) {
                std::lock_guard lock(owner.mutex_);
                owner.messages_.push_back(*message);
            }
            owner.ended_ = true;
        }
        ProbedSocketServer& owner;
        std::chrono::seconds probe;
    };
    struct Factory : Poco::Net::HTTPRequestHandlerFactory {
        Factory(ProbedSocketServer& owner, std::chrono::seconds probe) : owner(owner), probe(probe) {}
        // Poco's server owns the handler it gets here and deletes it after the request.
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
            return new Handler(owner, probe);
        }
        ProbedSocketServer& owner;
        std::chrono::seconds probe;
    };

    std::mutex mutex_;
    std::vector<std::string> messages_;  // guarded by mutex_
    std::atomic<bool> ended_{false};
    // Declared last, so it is built after the members that the handlers use and destroyed before
    // them.
    Poco::Net::HTTPServer server_;
};

TEST(SocketStalls, AClientStalledInsideAFrameIsNotReadOutOfStep) {
    ProbedSocketServer server(std::chrono::seconds(2));
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server.port())));
    client.setReceiveTimeout(Poco::Timespan(10, 0));
    const std::string handshake =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    client.sendBytes(handshake.data(), static_cast<int>(handshake.size()));
    std::string head;
    char byte = 0;
    // Reads one byte at a time so as to stop exactly at the end of the headers. A larger read
    // could swallow the ping that the test looks for next.
    while (head.find("\r\n\r\n") == std::string::npos && client.receiveBytes(&byte, 1) == 1) {
        head += byte;
    }
    ASSERT_NE(head.find(" 101 "), std::string::npos) << head;
    // A silent client is probed with a ping after the idle period.
    char ping[2] = {0, 0};
    // 0x89 is FIN plus the ping opcode 9, and the zero byte means no mask and no payload.
    ASSERT_EQ(client.receiveBytes(ping, 2), 2);
    EXPECT_EQ(std::string(ping, 2), std::string("\x89\x00", 2));
    // The client sends a text frame in place of a pong, and the connection must go on and deliver
    // it.
    const std::string ok = std::string("\x81\x82\0\0\0\0", 6) + "ok";
    client.sendBytes(ok.data(), static_cast<int>(ok.size()));

    // One text frame of 10 bytes whose second half would read as a frame of its own ("abc"); the
    // client stalls after the first half for longer than the idle probe.
    const std::string tail = std::string("\x81\x03", 2) + "abc";
    const std::string payload = "hello" + tail;
    // 0x8a is the mask bit plus 10, the length of the whole payload, but only its first 5 bytes
    // follow. A reader that gave up at the probe and then started afresh would take the tail's
    // 0x81 0x03 for a new text frame of length 3.
    const std::string first = std::string("\x81\x8a\0\0\0\0", 6) + "hello";
    client.sendBytes(first.data(), static_cast<int>(first.size()));
    // 3 seconds outlast the probe period of 2, so the probe falls due in the middle of the frame.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    client.sendBytes(tail.data(), static_cast<int>(tail.size()));
    // Gives the server time to read the second half before the connection closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    client.close();

    ASSERT_TRUE(irvo::test::eventually([&] { return server.ended(); }));
    // Either the whole message or nothing: never a message the client did not send.
    const std::vector<std::string> messages = server.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "ok");
    // Starts after "ok". With no further message the loop does nothing and the test passes; a
    // message "abc" would fail it.
    for (std::size_t i = 1; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i], payload);
    }
}

// Opens 16 connections that each declare a frame of 99 MiB but send 4 MiB of it. Together that is
// 64 MiB received against 1584 MiB declared, so memory that followed the declaration would stand
// out clearly.
TEST(SocketBuffers, APartlyReceivedLargeFrameTakesAboutTheMemoryReceived) {
    constexpr int SOCKETS = 16;
    constexpr std::size_t SENT = 4ULL << 20;         // what each client sends of its frame
    constexpr std::uint64_t DECLARED = 99ULL << 20;  // what its frame's head declares
    Application app;
    app.add_websocket("/ws", [](WebSocketConnection& socket) {
        // Must be above the declared 99 MiB, or the frames could be refused for their size and
        // nothing would be held.
        socket.set_max_message_bytes(128ULL << 20);
        while (socket.receive_text()) {
        }
    });
    Served served(app);
    const std::string handshake = "GET /ws HTTP/1.1\r\nHost: " + served.host() +
                                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // A binary frame with a 64-bit length and a zero mask, then part of its payload.
    std::string head = "\x82\xFF";
    // Writes the length in 8 bytes, highest first: 99 MiB is 0x06300000, so the bytes are 00 00 00
    // 00 06 30 00 00.
    for (int shift = 56; shift >= 0; shift -= 8) head.push_back(static_cast<char>((DECLARED >> shift) & 0xFF));
    head.append(4, '\0');
    const std::string payload(SENT, 'x');

    // Taken after the payload has been built, since the clients and the server share this process
    // and the payload's own 4 MiB must not count as growth.
    const std::size_t before = resident_bytes();
    // Keeps the connections open until the end of the test. A closed one would end its unfinished
    // frame, and the server could release the memory being measured.
    std::vector<UniqueFd> clients;
    for (int i = 0; i < SOCKETS; ++i) {
        clients.push_back(irvo::test::connect_to(served.port()));
        const UniqueFd& client = clients.back();
        // MSG_NOSIGNAL makes a write to a closed connection return an error, which the assertion
        // reports, instead of raising SIGPIPE and ending the process.
        ASSERT_EQ(::send(client.get(), handshake.data(), handshake.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(handshake.size()));
        std::string answer;
        char byte = 0;
        while (answer.find("\r\n\r\n") == std::string::npos && irvo::test::readable(client, 10s) &&
               ::recv(client.get(), &byte, 1, 0) == 1) {
            answer += byte;
        }
        ASSERT_NE(answer.find(" 101 "), std::string::npos) << answer;
        const std::string sent = head + payload;
        ASSERT_EQ(::send(client.get(), sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
    }
    const std::size_t received = SOCKETS * SENT;
    // The server holds what it has read...
    EXPECT_TRUE(irvo::test::eventually([&] { return resident_bytes() >= before + received * 3 / 4; }, 20s))
        << "resident " << before << " -> " << resident_bytes();
    // The check above passes as soon as three quarters, 48 MiB, are resident. This pause lets any
    // further growth show before the upper bound is tested.
    std::this_thread::sleep_for(500ms);
    // ...and not much more, however much the frames declared.
    const std::size_t after = resident_bytes();
    // The bound is 128 MiB above the start, twice what was received, which leaves room for buffers
    // that grow in steps and for the connections' other memory.
    EXPECT_LT(after, before + 2 * received)
        << "resident " << before << " -> " << after << " for " << received << " bytes received";
}

}  // namespace
}  // namespace irvo::http_test
