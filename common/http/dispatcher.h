#pragma once

#include <chrono>
#include <memory>

namespace Poco::Net {
class HTTPServerRequestImpl;
class HTTPServerResponseImpl;
class Socket;
}  // namespace Poco::Net

namespace irvo {

class Application;
class BodyReader;
class PendingAnswer;

// Answers one request of a connection: the Host and Origin checks, the cross-origin policy,
// routing, the parameter checks, the handler and its answer. Every failure becomes an answer
// ({"detail": ...}); nothing escapes.
class Dispatcher {
public:
    // `stream_stall`: how long a stream's client may take no byte before it is treated as gone.
    Dispatcher(const Application& app, int port, std::chrono::milliseconds stream_stall)
        : app_(app), port_(port), stream_stall_(stream_stall) {}

    // `body` reads the request's body as its head frames it; `connection` is the connection's own
    // socket, which holds the request's deadline (a body that ran out of time is answered 408).
    // An answer held whole (JSON, bytes, a file) is not written here but left in `answer` for the
    // connection to send as its client takes it; a stream or a WebSocket is served in place.
    // Returns false when the connection must close after this answer.
    bool handle(Poco::Net::HTTPServerRequestImpl& raw, Poco::Net::HTTPServerResponseImpl& out, BodyReader& body,
                const Poco::Net::Socket& connection, std::unique_ptr<PendingAnswer>& answer) const;

private:
    const Application& app_;
    int port_;
    std::chrono::milliseconds stream_stall_;
};

}  // namespace irvo
