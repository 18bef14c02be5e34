#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client/http_client.h"

namespace Poco {
class ThreadPool;
namespace Net {
class HTTPServer;
}
}  // namespace Poco

namespace irvo::fakes {

// One piece of a streamed reply, written and flushed after its delay.
struct FakeChunk {
    std::chrono::milliseconds delay{0};
    std::string data;
};

struct FakeReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // before the status line is sent
    HttpHeaders headers;
    // When not empty, the reply is sent with chunked transfer encoding, one chunk per entry,
    // instead of `body`.
    std::vector<FakeChunk> chunks;
};

struct RecordedRequest {
    std::string method;
    std::string path;  // with the query, as sent
    HttpHeaders headers;
    std::string body;  // raw bytes
    // True when the client went away while this request's reply was delayed.
    bool abandoned = false;

    // Value of the first header with this name (case ignored), "" when there is none.
    std::string header(std::string_view name) const;
};

// Makes the reply of one request from the request itself.
using FakeResponder = std::function<FakeReply(const RecordedRequest& request)>;

// Serving over TLS: the server's private key and certificate (PEM files).
struct FakeCloudTls {
    std::string key_file;
    std::string certificate_file;
};

// How the relay socket answers a client's first message (its auth frame).
enum class FakeRelayAuth {
    accept,  // {"type": "auth_ok", "user_id": 7, "email": "user@example.com"} for the relay
             // token, {"type": "auth_error", "message": "Invalid token"} for any other
    refuse,  // {"type": "auth_error", "message": "Invalid token"} whatever the token
    silent,  // no answer at all
};

// The cloud service for tests: an HTTP server on a free loopback port, started by the
// constructor and stopped by the destructor (delayed replies are cut short). Unscripted
// requests get 404 with {"detail":"Not Found"}. All members may be called from any thread.
//
// The relay socket "/api/local/ws/relay" is a WebSocket: it answers the client's first message
// as relay_auth() says, then sends what relay_push() queues, answers pings (unless told not to),
// and records every text message the client sends.
class FakeCloud {
public:
    FakeCloud();
    // Serves https:// and wss:// with this key and certificate.
    explicit FakeCloud(const FakeCloudTls& tls);
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    // "http://127.0.0.1:<port>" ("https://" over TLS), without a trailing slash.
    std::string base_url() const;
    std::uint16_t port() const;

    // Answers every request with this method and path (query ignored).
    void on(const std::string& method, const std::string& path, FakeReply reply);
    // Answers the next requests with these replies, one each and in order; once they are used
    // up, the reply given to on() answers, or 404 when there is none.
    void on_sequence(const std::string& method, const std::string& path, std::vector<FakeReply> replies);

    // Answers every request with this method and path with what `responder` makes of it, once
    // the replies queued by on_sequence are used up. It runs on the server's threads.
    void on_request(const std::string& method, const std::string& path, FakeResponder responder);

    // Every request received so far, in arrival order.
    std::vector<RecordedRequest> requests() const;
    void clear_requests();
    // Requests whose body ended before its announced length (their client left): never recorded.
    int cut_requests() const;

    // ---- the relay socket

    // The token that authenticates (default "relay-key").
    void relay_token(const std::string& token);
    void relay_auth(FakeRelayAuth mode);
    // Whether client pings are answered with a pong (default yes).
    void relay_answer_pings(bool answer);
    // Sends a text message on the connection once it has had the client's first message; queued
    // until then (and kept for the next connection when none is open).
    void relay_push(const std::string& text);
    // Sends one raw frame (payload and POCO frame flags), e.g. a fragment.
    void relay_push_frame(const std::string& payload, int flags);
    // Ends the open connection without a close frame.
    void relay_drop();
    // Closes the open connection with a close frame of this code.
    void relay_close(int code = 1000);
    // Sends a ping on the open connection and waits for its pong: the time it took, or nothing
    // when no pong came within `timeout`.
    std::optional<std::chrono::microseconds> relay_ping(std::chrono::milliseconds timeout);

    // Reads what clients send on plain (ws://) connections at most this many bytes a second, 0:
    // reads nothing of their messages, with a small receive buffer (a ping that comes before any
    // byte of a message is still answered); nothing (the default): as fast as it can. Open
    // connections follow a change at once.
    void relay_read_rate(std::optional<std::size_t> bytes_per_second);
    // Connections that ended with part of a client's message read (never recorded).
    int relay_cut_messages() const;

    // Text messages received from clients, in order (auth frames included).
    std::vector<std::string> relay_received() const;
    // Connections accepted, and pings received from clients, so far.
    int relay_connections() const;
    int relay_pings_received() const;
    // Waits until `condition` holds, asking it every few milliseconds; false on time-out.
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

    struct State;

private:
    void start(std::unique_ptr<Poco::Net::HTTPServer> server);

    std::shared_ptr<State> state_;
    bool tls_ = false;
    std::unique_ptr<Poco::ThreadPool> pool_;
    std::unique_ptr<Poco::Net::HTTPServer> server_;
    std::uint16_t port_ = 0;
};

// A reply with this status and body text, sent as JSON unless another content type is given.
FakeReply json_reply(int status, std::string body, std::string content_type = "application/json");

// The chat path's answer carrying `text` as the model's reply: {"reply": text}.
FakeReply chat_reply(const std::string& text, int status = 200);

// What a request to the chat path asks for, by the system text it sends: "summary" (a
// conversation summary update), "title" (an automatic title), else "turn" (a chat turn).
std::string chat_request_kind(const RecordedRequest& request);

// The embeddings endpoint's answer to a request: one vector of 1536 numbers per text sent, all
// alike (1.0 first, 0.0 after), so any two texts match.
FakeReply embeddings_for(const RecordedRequest& request);

}  // namespace irvo::fakes
