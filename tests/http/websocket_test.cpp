#include <Poco/Buffer.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include <atomic>
#include <thread>

#include "tests/http/http_fixture.h"

namespace irvo::http_test {
namespace {

using Poco::Net::WebSocket;

constexpr int FIN = WebSocket::FRAME_FLAG_FIN;

struct Frame {
    int opcode = 0;
    std::string payload;
};

Frame receive(WebSocket& socket) {
    Poco::Buffer<char> buffer(0);
    int flags = 0;
    socket.receiveFrame(buffer, flags);
    return {flags & WebSocket::FRAME_OP_BITMASK, std::string(buffer.begin(), buffer.size())};
}

class Sockets : public ::testing::Test {
protected:
    Sockets() {
        app_.add_websocket("/api/ws/frontend", [this](WebSocketConnection& socket) {
            ++opened_;
            while (auto message = socket.receive_text()) {
                if (*message == "bye") {
                    socket.close();
                    break;
                }
                // A reply from another thread while this one goes on reading.
                std::thread([&socket, text = *message] { socket.send_text("echo:" + text); }).join();
            }
            ++closed_;
        });
        app_.add_route("GET", "/{path:path}", {}, [](Request&) { return Response::text("page"); });
    }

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
    socket->sendFrame(hello.data(), static_cast<int>(hello.size()), FIN | WebSocket::FRAME_OP_TEXT);
    Frame frame = receive(*socket);
    EXPECT_EQ(frame.opcode, WebSocket::FRAME_OP_TEXT);
    EXPECT_EQ(frame.payload, "echo:héllo");

    // A message in two fragments arrives as one.
    socket->sendFrame("par", 3, WebSocket::FRAME_OP_TEXT);
    socket->sendFrame("ts", 2, FIN | WebSocket::FRAME_OP_CONT);
    EXPECT_EQ(receive(*socket).payload, "echo:parts");

    socket->sendFrame("p1", 2, FIN | WebSocket::FRAME_OP_PING);
    frame = receive(*socket);
    EXPECT_EQ(frame.opcode, WebSocket::FRAME_OP_PONG);
    EXPECT_EQ(frame.payload, "p1");

    socket->sendFrame("bye", 3, FIN | WebSocket::FRAME_OP_TEXT);
    EXPECT_EQ(receive(*socket).opcode, WebSocket::FRAME_OP_CLOSE);
    socket->close();
    for (int i = 0; i < 500 && closed_ == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(closed_, 1);
}

TEST_F(Sockets, ClientCloseEndsTheHandlerAndPlainGetGoesToRoutes) {
    Served served(app_);
    auto socket = connect(served);
    socket->shutdown();  // close frame from the client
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
    EXPECT_EQ(opened_, 1);
}

}  // namespace
}  // namespace irvo::http_test
