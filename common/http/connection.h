#pragma once

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/http/connection_input.h"
#include "common/http/connection_registry.h"
#include "common/http/dispatcher.h"
#include "common/http/pending_answer.h"

namespace irvo {

class ConnectionSocketImpl;
class InputSocketImpl;

// What every connection of one server shares.
struct ServerCore {
    ServerCore(const Application& app, int port, Poco::Net::HTTPServerParams::Ptr server_params,
               std::chrono::seconds send_wait, std::chrono::seconds stream_stall)
        : dispatcher(app, port, stream_stall), params(std::move(server_params)), send_timeout(send_wait) {}

    Dispatcher dispatcher;
    ConnectionRegistry registry;
    Poco::Net::HTTPServerParams::Ptr params;
    const std::chrono::seconds send_timeout;  // see ServerOptions
    std::atomic<int> open_connections{0};     // accepted and not yet closed
};

// One client connection. It lives in two places in turn: while it waits for a request head, the
// server's event loop holds it and reads what arrives without waiting (`take_input`); once a
// whole head is there, a worker thread serves it (`serve`): the request is read on, answered, and
// so are further pipelined requests whose heads have arrived, then it goes back to the loop. An
// answer that the client does not take at once is finished by the server's AnswerWriter, which
// then hands the connection back to a worker to serve on.
//
// A request head or body framing that breaks HTTP/1.1's rules is answered 400 (501 for an unknown
// transfer coding) with a `detail`, and the connection closes; so is a request whose head and body
// do not arrive within the server's request time-out (counted from its first byte), with 408.
class HttpConnection {
public:
    using Clock = std::chrono::steady_clock;

    // Takes the accepted socket (a ConnectionSocketImpl); counts itself among the open connections.
    HttpConnection(Poco::Net::StreamSocket socket, std::shared_ptr<ServerCore> core);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    int fd() const { return fd_; }

    // Event loop: reads what has arrived, without waiting. `closed` when the client has gone.
    enum class Intake { waiting, head_ready, closed };
    Intake take_input();
    // When the loop gives up on this connection: the keep-alive or first-request wait, or the
    // request time-out once a request has begun.
    Clock::time_point deadline() const { return deadline_; }
    // True once bytes of a request have arrived (a time-out then is answered 408).
    bool request_begun() const { return request_began_.has_value(); }

    // Worker: serves the requests whose heads have arrived, and says where the connection goes next.
    enum class Next {
        wait,          // back to the loop, to wait for its next request
        write_answer,  // to the AnswerWriter: the rest of an answer is to be sent (answer_rest)
        close,         // finished: to be closed
    };
    Next serve();

    // The answer's bytes that the client has not taken yet (while Next::write_answer holds), and
    // the end of it: the socket waits again as the workers read and write it.
    PendingAnswer* answer_rest() { return rest_.get(); }
    void answer_written();

private:
    enum class Step { next, write_rest, close };
    Step serve_one();
    Step send_answer();
    void close_gracefully();

    std::shared_ptr<ServerCore> core_;
    // Destroyed in reverse order: the session (whose socket is `reader_`, replaying checked heads
    // for POCO's parser) before `input_`, and `input_` before `socket_`, which closes the descriptor.
    Poco::Net::StreamSocket socket_;
    ConnectionSocketImpl* timed_;
    int fd_;
    ConnectionInput input_;
    InputSocketImpl* reader_;
    Poco::Net::HTTPServerSession session_;
    std::optional<std::uint64_t> registry_id_;
    bool first_ = true;
    Clock::time_point deadline_;
    std::optional<Clock::time_point> request_began_;
    std::unique_ptr<PendingAnswer> rest_;  // the answer being sent, while it is sent
};

}  // namespace irvo
