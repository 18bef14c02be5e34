#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace irvo {

class Application;

// A connection takes a thread only while one of its requests is read past its head, answered or
// streamed, or while it carries a WebSocket; while it waits for a request head (new, kept alive
// between requests, or a client still sending its head) the server's event loop holds it, and
// while its client takes the rest of an answer the server's answer writer does.
struct ServerOptions {
    int threads = 256;                   // requests, streams and WebSockets served at once
    int max_connections = 4096;          // open connections; the next ones are refused with 503
    int backlog = 1024;                  // connections waiting to be accepted
    std::chrono::seconds keep_alive{5};  // how long an idle kept-alive connection stays open
    // How long a new connection may wait for its first request, and the time a request's head and
    // body have to arrive, counted from its first byte (a body gains a second per 64 KiB received).
    std::chrono::seconds request_timeout{30};
    // How long a client may take no byte of its answer. An answer held whole (JSON, bytes, a
    // file) that the client does not take at once is sent by one writer thread as the client
    // reads, holding no worker thread, and a client that stops reading is cut off after this long;
    // a stream's client is held to the shorter stream_stall_timeout. A byte counts as taken once
    // the client's side has received it (the socket's send queue shrinks), so a client that
    // reads, however slowly, keeps its answer.
    std::chrono::seconds send_timeout{60};
    // How long a streamed answer's client may take no byte: the client is then treated as one
    // that has left and its connection ends. A chat turn's producer runs on a worker thread and
    // waits on its client only once it runs far ahead of it; a conversation's message list is
    // made piece by piece as its client takes it, by the writer thread once the client is behind,
    // so a client that never reads it holds no worker. A slow reader's system takes bytes only in
    // steps of several kB (StreamSender): a steady reader at 2 kB/s is seen to take some about
    // every five seconds, and now and then only after seven to ten, so the limit is several such
    // steps.
    std::chrono::seconds stream_stall_timeout{30};
    // Worker threads started with the server and kept while it is idle (they sleep without
    // waking), so that a burst of new clients does not wait for threads to start.
    int ready_threads = 64;
    // How long a worker thread beyond the ready ones may stay idle before it ends: threads
    // started for a burst end after it.
    std::chrono::seconds idle_thread_time{60};
};

// The HTTP server of an application, bound to one address only. Every request runs on a thread
// of the server's own pool; a handler's failure never ends the process.
class HttpServer {
public:
    // Binds and listens; throws when the address cannot be bound (in use, say).
    HttpServer(const Application& app, const std::string& host, int port, ServerOptions options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void start();
    // Stops accepting, closes every live connection and waits for the handlers to return.
    void stop();
    int port() const;  // the bound port (useful when 0 was asked for)

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Runs the application's start-up steps, raises the open-file limit, then serves it on host:port
// until the process ends; once it listens, the application's serving steps run.
// Returns the process exit status when it cannot: 3 when a start-up step failed, 1 when the
// address cannot be bound; the reason goes to standard error.
int serve_application(const Application& app, const std::string& host, int port);

// The port on which serve_application listens, once it does; nothing before. Code that calls the
// application over the loopback address (the messaging bridges) reads it. Any thread may call.
std::optional<int> served_port();
void set_served_port(int port);

}  // namespace irvo
