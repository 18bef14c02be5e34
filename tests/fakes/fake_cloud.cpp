#include "tests/fakes/fake_cloud.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>

namespace irvo::fakes {

struct FakeCloud::State {
    struct Route {
        std::optional<FakeReply> always;
        std::deque<FakeReply> queued;
    };

    mutable std::mutex mutex;
    std::condition_variable stop_signal;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, Route> routes;
    std::vector<RecordedRequest> log;

    FakeReply reply_for(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = routes.find({method, path});
        if (it != routes.end()) {
            if (!it->second.queued.empty()) {
                FakeReply reply = std::move(it->second.queued.front());
                it->second.queued.pop_front();
                return reply;
            }
            if (it->second.always) return *it->second.always;
        }
        FakeReply not_found;
        not_found.status = 404;
        not_found.body = R"({"detail":"Not Found"})";
        return not_found;
    }

    // Sleeps unless the server stops first; false when it stops.
    bool pause(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        return !stop_signal.wait_for(lock, delay, [this] { return stopping; });
    }
};

namespace {

class ScriptedHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit ScriptedHandler(std::shared_ptr<FakeCloud::State> state) : state_(std::move(state)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        try {
            serve(request, response);
        } catch (...) {
            // The client left or the server is stopping; nothing to report to anyone.
        }
    }

private:
    void serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        RecordedRequest record;
        record.method = request.getMethod();
        record.path = request.getURI();
        for (const auto& [name, value] : request) record.headers.emplace_back(name, value);
        Poco::StreamCopier::copyToString(request.stream(), record.body);
        const std::string path = Poco::URI(record.path).getPath();
        {
            std::lock_guard lock(state_->mutex);
            state_->log.push_back(record);
        }

        FakeReply reply = state_->reply_for(record.method, path);
        if (reply.delay.count() > 0 && !state_->pause(reply.delay)) return;
        response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
        response.setContentType(reply.content_type);
        for (const auto& [name, value] : reply.headers) response.set(name, value);
        if (reply.chunks.empty()) {
            response.sendBuffer(reply.body.data(), reply.body.size());
            return;
        }
        response.setChunkedTransferEncoding(true);
        std::ostream& out = response.send();
        out.flush();
        for (const auto& chunk : reply.chunks) {
            if (chunk.delay.count() > 0 && !state_->pause(chunk.delay)) return;
            out << chunk.data;
            out.flush();
        }
    }

    std::shared_ptr<FakeCloud::State> state_;
};

class ScriptedHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit ScriptedHandlerFactory(std::shared_ptr<FakeCloud::State> state) : state_(std::move(state)) {}

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new ScriptedHandler(state_);
    }

private:
    std::shared_ptr<FakeCloud::State> state_;
};

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (Poco::icompare(key, std::string(name)) == 0) return value;
    }
    return {};
}

FakeCloud::FakeCloud() : state_(std::make_shared<State>()), pool_(std::make_unique<Poco::ThreadPool>(2, 64)) {
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 256);
    port_ = socket.address().port();
    auto params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(64);
    params->setMaxQueued(256);
    params->setKeepAlive(false);
    server_ = std::make_unique<Poco::Net::HTTPServer>(new ScriptedHandlerFactory(state_), *pool_, socket, params);
    server_->start();
}

FakeCloud::~FakeCloud() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->stop_signal.notify_all();
    server_->stopAll(true);
    server_.reset();
    pool_->joinAll();
}

std::string FakeCloud::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::uint16_t FakeCloud::port() const { return port_; }

void FakeCloud::on(const std::string& method, const std::string& path, FakeReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->routes[{method, path}].always = std::move(reply);
}

void FakeCloud::on_sequence(const std::string& method, const std::string& path, std::vector<FakeReply> replies) {
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->routes[{method, path}].queued;
    for (auto& reply : replies) queue.push_back(std::move(reply));
}

std::vector<RecordedRequest> FakeCloud::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

void FakeCloud::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

FakeReply fake_reply(int status, std::string body, std::string content_type) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

}  // namespace irvo::fakes
