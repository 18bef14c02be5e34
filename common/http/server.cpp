/*
 * Builds and runs the HTTP server around three parts that pass each connection on by ownership.
 * The loop holds connections waiting for a request head, the workers serve them, and the writer
 * sends what a client has not yet taken, then gives the connection back to the workers. The
 * constructor binds and wires the parts, `start` sets the writer and loop going, and `stop` ends
 * them. `serve_application` puts this between the application's start-up and serving steps, then
 * keeps its thread asleep.
 */
#include "common/http/server.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Timespan.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <exception>

#include "common/heap/heap.h"
#include "common/http/answer_writer.h"
#include "common/http/application.h"
#include "common/http/connection.h"
#include "common/http/connection_workers.h"
#include "common/http/request_head_loop.h"
#include "common/http/open_file_limit.h"
#include "common/log.h"

namespace irvo {
namespace {

// Poco's `what()` gives just the exception's class name; `displayText()` adds the message, such as
// the address in use.
std::string describe(const std::exception& error) {
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error)) {
        return poco->displayText();
    }
    return error.what();
}

}  // namespace

// Members are destroyed in reverse order, so the loop, which is given a reference to the workers,
// goes before them.
struct HttpServer::Parts {
    std::shared_ptr<ServerCore> core;
    std::unique_ptr<ConnectionWorkers> workers;
    std::unique_ptr<AnswerWriter> writer;
    std::unique_ptr<RequestHeadLoop> loop;
    int port = 0;
    bool stopped = false;
};

HttpServer::HttpServer(const Application& app, const std::string& host, int port, ServerOptions options)
    : parts_(std::make_unique<Parts>()) {
    Poco::Net::ServerSocket socket;
    socket.bind(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(port)), true, false);
    socket.listen(options.backlog);
    ::fcntl(socket.impl()->sockfd(), F_SETFD, FD_CLOEXEC);  // not inherited by child processes
    // Read back from the socket because asking for port 0 lets the system choose one.
    parts_->port = socket.address().port();

    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(options.threads);
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(Poco::Timespan(static_cast<long>(options.keep_alive.count()), 0));
    params->setTimeout(Poco::Timespan(static_cast<long>(options.request_timeout.count()), 0));

    // The stall limit is capped by the send limit: 30 s and 60 s give 30 s, but lowering the send
    // limit to 20 s brings streams down to 20 s too.
    parts_->core = std::make_shared<ServerCore>(app, parts_->port, params, options.send_timeout,
                                                std::min(options.stream_stall_timeout, options.send_timeout));
    // The callbacks below refer to parts that do not exist yet, so they capture this pointer and
    // look the members up when a connection reaches them. The parts live on the heap, which keeps
    // the pointer valid for as long as the server.
    Parts* parts = parts_.get();
    parts_->workers = std::make_unique<ConnectionWorkers>(options.threads, options.ready_threads, options.idle_thread_time,
                                                          [parts](std::unique_ptr<HttpConnection> connection) {
                                                              switch (connection->serve()) {
                                                                  case HttpConnection::Next::wait:
                                                                      parts->loop->wait_again(std::move(connection));
                                                                      return;
                                                                  case HttpConnection::Next::write_answer:
                                                                      parts->writer->write(std::move(connection));
                                                                      return;
                                                                  case HttpConnection::Next::close:
                                                                      return;  // `connection` closes as it goes
                                                              }
                                                          });
    // A connection whose answer has gone out is served on by a worker: its next request may have
    // arrived already, or it closes.
    parts_->writer = std::make_unique<AnswerWriter>(
        std::chrono::duration_cast<std::chrono::milliseconds>(options.send_timeout),
        [parts](std::unique_ptr<HttpConnection> connection) { parts->workers->submit(std::move(connection)); });
    parts_->loop = std::make_unique<RequestHeadLoop>(socket, parts_->core, options.max_connections, *parts_->workers);
}

HttpServer::~HttpServer() {
    try {
        stop();
    } catch (...) {
        // nothing more can be done while going away
    }
}

void HttpServer::start() {
    // A client that leaves mid-answer must surface as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Memory that large requests and the work they start used goes back to the system after them.
    keep_heap_trimmed();
    // The writer runs before the loop does, so it is ready when the first connections come in.
    parts_->writer->start();
    parts_->loop->start();
}

void HttpServer::stop() {
    if (parts_->stopped) {
        return;
    }
    // Set before the work, so that the destructor does not repeat a stop that was already made or
    // that threw midway.
    parts_->stopped = true;
    // Connections being served see the stop and end; those the loop holds close with it.
    parts_->core->registry.stop_all();
    // The loop goes first because it brings connections in; the workers go last because the
    // writer's callback still submits to them.
    parts_->loop->stop();
    parts_->writer->stop();
    parts_->workers->stop();
}

int HttpServer::port() const {
    return parts_->port;
}

int serve_application(const Application& app, const std::string& host, int port) {
    try {
        app.run_startup();
    } catch (const std::exception& error) {
        log_error_line("Application startup failed: " + describe(error));
        return 3;
    }
    raise_open_file_limit();
    std::unique_ptr<HttpServer> server;
    try {
        server = std::make_unique<HttpServer>(app, host, port);
    } catch (const std::exception& error) {
        log_error_line("Cannot listen on " + host + ":" + std::to_string(port) + ": " + describe(error));
        return 1;
    }
    // Published before the server starts, so handlers and the serving steps below already find the
    // port.
    set_served_port(server->port());
    server->start();
    try {
        app.run_serving(server->port());
    } catch (const std::exception& error) {
        log_error_line("Application startup failed: " + describe(error));
        // Returning destroys `server`, whose destructor stops it.
        return 3;
    }
    // `pause` returns after a handled signal, hence the loop; the function does not return from
    // here.
    for (;;) {
        ::pause();
    }
}

}  // namespace irvo
