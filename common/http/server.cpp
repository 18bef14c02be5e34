#include "common/http/server.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timespan.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <mutex>
#include <thread>

#include "common/http/application.h"
#include "common/http/connection.h"
#include "common/http/listening_socket.h"
#include "common/http/open_file_limit.h"
#include "common/log.h"

namespace irvo {
namespace {

std::string describe(const std::exception& error) {
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error)) {
        return poco->displayText();
    }
    return error.what();
}

// Counts each accepted connection as waiting for a thread, or closes it when too many wait.
class SlotFilter : public Poco::Net::TCPServerConnectionFilter {
public:
    explicit SlotFilter(std::shared_ptr<ServerCore> core) : core_(std::move(core)) {}
    bool accept(const Poco::Net::StreamSocket&) override { return core_->slots.admit(); }

private:
    std::shared_ptr<ServerCore> core_;
};

}  // namespace

struct HttpServer::Parts {
    std::unique_ptr<Poco::ThreadPool> pool;  // outlives the server that runs on it
    std::shared_ptr<ServerCore> core;
    std::unique_ptr<Poco::Net::TCPServer> server;
    int port = 0;
    bool started = false;
    bool stopped = false;

    // Ends the pool's threads that stayed idle for the idle time: the pool itself only looks at
    // them when it starts another thread.
    std::chrono::seconds idle_time{10};
    std::mutex collector_mutex;
    std::condition_variable collector_wake;
    bool collector_stop = false;  // guarded by collector_mutex
    std::thread collector;

    void collect_idle_threads() {
        const auto period = std::max<std::chrono::milliseconds>(std::chrono::milliseconds(200), idle_time / 2);
        std::unique_lock lock(collector_mutex);
        while (!collector_wake.wait_for(lock, period, [this] { return collector_stop; })) {
            try {
                pool->collect();
            } catch (...) {
                // a thread that would not end now is looked at again next time
            }
        }
    }
};

HttpServer::HttpServer(const Application& app, const std::string& host, int port, ServerOptions options)
    : parts_(std::make_unique<Parts>()) {
    ListeningSocket socket;
    socket.bind(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(port)), true, false);
    socket.listen(options.backlog);
    parts_->port = socket.address().port();

    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(options.threads);
    params->setMaxQueued(options.queued);
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(Poco::Timespan(static_cast<long>(options.keep_alive.count()), 0));
    params->setTimeout(Poco::Timespan(static_cast<long>(options.request_timeout.count()), 0));

    parts_->idle_time = options.idle_thread_time;
    parts_->pool = std::make_unique<Poco::ThreadPool>(std::min(2, options.threads), options.threads,
                                                      static_cast<int>(options.idle_thread_time.count()));
    parts_->core = std::make_shared<ServerCore>(app, parts_->port, params);
    parts_->server = std::make_unique<Poco::Net::TCPServer>(new HttpConnectionFactory(parts_->core), *parts_->pool,
                                                            socket, params);
    parts_->server->setConnectionFilter(new SlotFilter(parts_->core));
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
    parts_->server->start();
    parts_->started = true;
    parts_->collector = std::thread([parts = parts_.get()] { parts->collect_idle_threads(); });
}

void HttpServer::stop() {
    if (parts_->stopped) {
        return;
    }
    parts_->stopped = true;
    if (parts_->collector.joinable()) {
        {
            const std::lock_guard lock(parts_->collector_mutex);
            parts_->collector_stop = true;
        }
        parts_->collector_wake.notify_all();
        parts_->collector.join();
    }
    parts_->server->stop();
    parts_->core->registry.stop_all();
    parts_->pool->joinAll();
}

int HttpServer::port() const { return parts_->port; }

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
    set_served_port(server->port());
    server->start();
    for (;;) {
        ::pause();
    }
}

}  // namespace irvo
